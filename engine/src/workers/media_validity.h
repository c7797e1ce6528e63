#pragma once
// The format check of a generated media asset: whether its bytes carry the signature of a
// format of the expected kind (PNG, JPEG, GIF, BMP or WebP for "image/"; WAV, MP3 with an ID3
// tag or a frame sync, Ogg or FLAC for "audio/"; nothing for any other kind), and a PNG's
// width and height. Only signatures are read; nothing is decoded. Pure.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace corvane::workers {

struct MediaValidity {
  std::uint64_t byte_len = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;  // width, height; PNG only
  bool decodes = false;

  bool operator==(const MediaValidity&) const = default;
};

// The MIME type counts by its first six characters, ASCII case ignored ("image/", "audio/").
MediaValidity validate_media_bytes(std::string_view bytes, std::string_view mime_type);

// {"byteLen", "decodes", "dimensions": [width, height] (only when present)}.
json::Value media_validity_to_json_value(const MediaValidity& validity);

}  // namespace corvane::workers
