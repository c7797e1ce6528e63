#include "core/utf8_stream_decoder.h"

#include <cstddef>
#include <cstdint>

namespace corvane {

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// The length a sequence starting with `lead` must have; 0 for a byte that cannot lead.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow `lead` as the second byte (excludes overlongs, surrogates and
// code points above U+10FFFF).
bool valid_second(std::uint8_t lead, std::uint8_t byte) {
  switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return byte >= 0x80 && byte <= 0xBF;
  }
}

// How many bytes of `bytes` (starting at `at`) form a valid prefix of one sequence, and
// whether that prefix is the whole sequence.
struct Match {
  std::size_t valid = 0;
  bool complete = false;
};

Match match_at(std::string_view bytes, std::size_t at) {
  auto lead = static_cast<std::uint8_t>(bytes[at]);
  std::size_t need = sequence_length(lead);
  if (need == 0) return {0, false};
  if (need == 1) return {1, true};
  std::size_t valid = 1;
  while (valid < need && at + valid < bytes.size()) {
    auto byte = static_cast<std::uint8_t>(bytes[at + valid]);
    bool ok = valid == 1 ? valid_second(lead, byte) : (byte >= 0x80 && byte <= 0xBF);
    if (!ok) return {valid, false};
    ++valid;
  }
  return {valid, valid == need};
}

// Decodes `bytes`; when `hold_tail` is set, a valid but incomplete sequence at the very end
// is left out and its start returned through `held_from`.
std::string decode(std::string_view bytes, bool hold_tail, std::size_t& held_from) {
  std::string out;
  out.reserve(bytes.size());
  held_from = bytes.size();
  std::size_t at = 0;
  while (at < bytes.size()) {
    Match match = match_at(bytes, at);
    if (match.complete) {
      out.append(bytes.substr(at, match.valid));
      at += match.valid;
      continue;
    }
    if (hold_tail && match.valid > 0 && at + match.valid == bytes.size()) {
      held_from = at;
      break;
    }
    out.append(kReplacementChar);
    at += match.valid == 0 ? 1 : match.valid;
  }
  return out;
}

}  // namespace

std::string Utf8StreamDecoder::push(std::string_view piece) {
  pending_.append(piece);
  std::size_t held_from = 0;
  std::string text = decode(pending_, true, held_from);
  pending_.erase(0, held_from);
  return text;
}

std::string Utf8StreamDecoder::finish() {
  std::size_t ignored = 0;
  std::string text = decode(pending_, false, ignored);
  pending_.clear();
  return text;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::size_t ignored = 0;
  return decode(bytes, false, ignored);
}

}  // namespace corvane
