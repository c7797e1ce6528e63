/*
 * Compares leading bytes with fixed signatures, choosing the image or audio set by the MIME
 * prefix. Each length is tested before the bytes behind it are read, so short or empty input
 * simply fails the check.
 */
#include "workers/media_validity.h"

#include "core/unicode_text.h"

namespace corvane::workers {
namespace {

constexpr std::string_view kPng = "\x89PNG";
constexpr std::string_view kJpeg = "\xFF\xD8";
constexpr std::string_view kMp3Sync = "\xFF\xFB";

// The caller must make sure that four bytes exist from `at` on. The cast keeps bytes above 0x7F
// from being sign-extended: 00 00 02 80 gives 640.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool image_decodes(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  if (bytes.size() < 4) return bytes.starts_with(kJpeg) || bytes.starts_with("BM");
  if (bytes.starts_with(kPng) || bytes.starts_with(kJpeg) || bytes.starts_with("GIF8") || bytes.starts_with("BM")) {
    return true;
  }
  // RIFF is a shared container: bytes 4 to 7 hold a size, and the form name at 8 tells WebP from
  // WAV.
  return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

bool audio_decodes(std::string_view bytes) {
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WAVE") return true;
  if (bytes.size() < 3) return bytes == kMp3Sync;
  return bytes.starts_with("ID3") || bytes.starts_with(kMp3Sync) ||
         (bytes.size() >= 4 && (bytes.starts_with("OggS") || bytes.starts_with("fLaC")));
}

}  // namespace

MediaValidity validate_media_bytes(std::string_view bytes, std::string_view mime_type) {
  MediaValidity validity;
  validity.byte_len = bytes.size();
  const std::string kind = to_lower_ascii(mime_type.substr(0, 6));
  if (kind == "image/") {
    validity.decodes = image_decodes(bytes);
    // Width sits at offset 16 and height at 20, so 24 bytes are needed; a zero side leaves the
    // dimensions absent.
    if (bytes.size() >= 24 && bytes.starts_with(kPng)) {
      const std::uint32_t width = big_endian_u32(bytes, 16);
      const std::uint32_t height = big_endian_u32(bytes, 20);
      if (width != 0 && height != 0) validity.dimensions = std::pair{width, height};
    }
  } else if (kind == "audio/") {
    validity.decodes = audio_decodes(bytes);
  }
  return validity;
}

json::Value media_validity_to_json_value(const MediaValidity& validity) {
  json::Value out = {{"byteLen", validity.byte_len}, {"decodes", validity.decodes}};
  if (validity.dimensions) {
    out["dimensions"] = json::Value::array({validity.dimensions->first, validity.dimensions->second});
  }
  return out;
}

}  // namespace corvane::workers
