#pragma once
// Typed identifiers: a kind prefix followed by 26 Crockford base32 characters that encode a
// 128-bit value, most significant bits first. Fresh ids put the Unix milliseconds in the top
// 48 bits and 80 random bits below, so ids of different milliseconds sort by time as text;
// content ids take the first 128 bits of a SHA-256, so equal bytes always give equal ids.
// Everything here is a pure function, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::invocation {

// An id is stored and passed as an ordinary string; only its prefix is ever inspected.
using TypedId = std::string;

// The fifteen id kinds, in their fixed order (the enumerator is the kind's index).
enum class IdKind : std::uint8_t {
  Ivc,   // "ivc_" invocations
  Trc,   // "trc_" traces, one per invocation chain
  Spn,   // "spn_" spans, one per target call
  Sa,    // "sa_" sub-agent specialists (content ids)
  Rsr,   // "rsr_" research records (content id of the normalised query)
  Ple,   // "ple_" plugin events
  Plg,   // "plg_"
  Hitl,  // "hitl_"
  Ckpt,  // "ckpt_"
  Msn,   // "msn_" missions
  Pln,   // "pln_"
  Pnd,   // "pnd_"
  Mem,   // "mem_"
  Ctr,   // "ctr_"
  Crf,   // "crf_"
};

inline constexpr std::size_t kIdKindCount = 15;
inline constexpr std::size_t kTypedIdBodyLength = 26;

// The kind's prefix, trailing underscore included ("ivc_").
std::string_view id_kind_prefix(IdKind kind);

// A fresh id: wall-clock milliseconds (0 before the epoch) then 80 random bits.
TypedId new_typed_id(IdKind kind);

// The content id of `bytes`; the empty input is allowed.
TypedId typed_id_from_content(IdKind kind, std::string_view bytes);

// Whether `text` is the kind's prefix followed by 26 Crockford base32 characters (upper case,
// as this system writes them).
bool is_typed_id(IdKind kind, std::string_view text);

// The 26 base32 characters of a 128-bit value given as its high and low halves.
std::string encode_typed_id_body(std::uint64_t high, std::uint64_t low);

}  // namespace corvane::invocation
