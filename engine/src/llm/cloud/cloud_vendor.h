#pragma once
// The cloud vendors an OpenAI-compatible client knows by name, and their names.

#include <cstdint>
#include <string_view>

namespace corvane::llm::cloud {

enum class CloudVendor : std::uint8_t { Openai, Anthropic, Google, Groq, Mistral, Together, Custom };

// "openai", "anthropic", …, "custom": also the suffix of a cloud client's label.
std::string_view cloud_vendor_name(CloudVendor vendor);
// Trimmed, ASCII lower-cased: "claude" is Anthropic, "gemini" Google; anything else Custom.
CloudVendor parse_cloud_vendor(std::string_view text);

}  // namespace corvane::llm::cloud
