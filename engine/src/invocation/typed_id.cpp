#include "invocation/typed_id.h"

#include <array>
#include <chrono>
#include <span>

#include "core/digest.h"
#include "core/id_random.h"
#include "core/seams.h"

namespace corvane::invocation {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

constexpr std::array<std::string_view, kIdKindCount> kPrefixes = {
    "ivc_", "trc_", "spn_", "sa_", "rsr_", "ple_", "plg_", "hitl_",
    "ckpt_", "msn_", "pln_", "pnd_", "mem_", "ctr_", "crf_",
};

std::uint64_t load_be64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

TypedId assemble(IdKind kind, std::uint64_t high, std::uint64_t low) {
  TypedId id(id_kind_prefix(kind));
  id += encode_typed_id_body(high, low);
  return id;
}

}  // namespace

std::string_view id_kind_prefix(IdKind kind) { return kPrefixes.at(static_cast<std::size_t>(kind)); }

std::string encode_typed_id_body(std::uint64_t high, std::uint64_t low) {
  // 26 characters hold 130 bits; the value is written from bit 125 down, so the first
  // character carries only the top three bits and is always "0" to "7".
  std::string body(kTypedIdBodyLength, '0');
  for (std::size_t i = 0; i < kTypedIdBodyLength; ++i) {
    const int shift = static_cast<int>(5 * (kTypedIdBodyLength - 1 - i));
    std::uint64_t digit;
    if (shift >= 64) {
      digit = high >> (shift - 64);
    } else if (shift > 59) {
      digit = (low >> shift) | (high << (64 - shift));
    } else {
      digit = low >> shift;
    }
    body[i] = kAlphabet[digit & 0x1F];
  }
  return body;
}

TypedId new_typed_id(IdKind kind) {
  const auto since_epoch = wall_now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const std::uint64_t time = millis < 0 ? 0 : static_cast<std::uint64_t>(millis) & 0xFFFF'FFFF'FFFFull;

  std::array<std::uint8_t, 10> random{};
  fill_id_random(std::span<std::uint8_t>(random));

  // Bits 127..80 are the time, bits 79..0 the random bytes in order.
  const std::uint64_t high = (time << 16) | (std::uint64_t{random[0]} << 8) | random[1];
  const std::uint64_t low = load_be64(random.data() + 2);
  return assemble(kind, high, low);
}

TypedId typed_id_from_content(IdKind kind, std::string_view bytes) {
  const std::string digest = sha256(bytes);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(digest.data());
  return assemble(kind, load_be64(raw), load_be64(raw + 8));
}

bool is_typed_id(IdKind kind, std::string_view text) {
  const std::string_view prefix = id_kind_prefix(kind);
  if (text.size() != prefix.size() + kTypedIdBodyLength || !text.starts_with(prefix)) return false;
  return text.substr(prefix.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

}  // namespace corvane::invocation
