/*
 * Maps vendors to their labels and free text back to vendors. Several spellings may lead to one
 * vendor, so a round trip normalises: " Claude " comes back as "anthropic".
 */
#include "llm/cloud/cloud_vendor.h"

#include <array>
#include <string>

#include "core/unicode_text.h"

namespace corvane::llm::cloud {
namespace {

// Indexed by the enum's numeric value, so order and length must follow `CloudVendor`.
constexpr std::array<std::string_view, 7> kVendorNames = {"openai",  "anthropic", "google", "groq",
                                                          "mistral", "together",  "custom"};

}  // namespace

std::string_view cloud_vendor_name(CloudVendor vendor) { return kVendorNames[static_cast<size_t>(vendor)]; }

CloudVendor parse_cloud_vendor(std::string_view text) {
  std::string vendor = to_lower_ascii(trim_unicode(text));
  if (vendor == "openai") return CloudVendor::Openai;
  if (vendor == "anthropic" || vendor == "claude") return CloudVendor::Anthropic;
  if (vendor == "google" || vendor == "gemini") return CloudVendor::Google;
  if (vendor == "groq") return CloudVendor::Groq;
  if (vendor == "mistral") return CloudVendor::Mistral;
  if (vendor == "together") return CloudVendor::Together;
  // Unknown and empty text both end here; parsing never fails.
  return CloudVendor::Custom;
}

}  // namespace corvane::llm::cloud
