/*
 * Pins the text form of typed ids: a prefix for the kind, then 128 bits as 26 base32 characters.
 * Fresh ids put a 48-bit millisecond clock before random bits, so later ids sort after earlier
 * ones, while content ids use a hash and depend on the bytes alone. Clock and random source are
 * replaced through seams where exact output matters.
 */
#include "invocation/typed_id.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "core/seams.h"

namespace corvane::invocation {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

void expect_well_formed(const TypedId& id, std::string_view prefix) {
  // An ASSERT, so that a too short id stops here before its first body character is read.
  ASSERT_EQ(id.size(), prefix.size() + 26) << id;
  EXPECT_TRUE(id.starts_with(prefix)) << id;
  const std::string_view body = std::string_view(id).substr(prefix.size());
  EXPECT_GE(body[0], '0') << id;
  // 26 characters carry 130 bits for a 128-bit value, so the first one holds just 3 bits and can't
  // exceed 7.
  EXPECT_LE(body[0], '7') << id;
  for (char c : body) EXPECT_NE(kAlphabet.find(c), std::string_view::npos) << id;
  EXPECT_EQ(body.find_first_of("ILOU"), std::string_view::npos) << id;
}

TEST(TypedIdTest, EveryKindHasItsPrefixAndLength) {
  struct Row {
    IdKind kind;
    std::string_view prefix;
    size_t length;
  };
  const Row rows[] = {
      {IdKind::Ivc, "ivc_", 30}, {IdKind::Trc, "trc_", 30}, {IdKind::Spn, "spn_", 30},  {IdKind::Sa, "sa_", 29},
      {IdKind::Rsr, "rsr_", 30}, {IdKind::Ple, "ple_", 30}, {IdKind::Plg, "plg_", 30},  {IdKind::Hitl, "hitl_", 31},
      {IdKind::Ckpt, "ckpt_", 31}, {IdKind::Msn, "msn_", 30}, {IdKind::Pln, "pln_", 30}, {IdKind::Pnd, "pnd_", 30},
      {IdKind::Mem, "mem_", 30}, {IdKind::Ctr, "ctr_", 30}, {IdKind::Crf, "crf_", 30},
  };
  // A new kind without a row here fails to compile instead of going untested.
  static_assert(std::size(rows) == kIdKindCount);
  for (const auto& row : rows) {
    EXPECT_EQ(id_kind_prefix(row.kind), row.prefix);
    const TypedId fresh = new_typed_id(row.kind);
    EXPECT_EQ(fresh.size(), row.length);
    expect_well_formed(fresh, row.prefix);
    expect_well_formed(typed_id_from_content(row.kind, "x"), row.prefix);
  }
}

// The high half comes first. Bit 64 has 12 full characters (bits 0 to 59) after it and is the top
// bit of its own, worth 16, which is `G`.
TEST(TypedIdTest, EncodesFromBit125DownFiveBitsPerCharacter) {
  EXPECT_EQ(encode_typed_id_body(0, 0), std::string(26, '0'));
  EXPECT_EQ(encode_typed_id_body(~0ull, ~0ull), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(encode_typed_id_body(0, 1), "0000000000000000000000000" "1");
  // Bit 64 sits in the character that straddles the two halves.
  EXPECT_EQ(encode_typed_id_body(1, 0), "0000000000000" "G" "000000000000");
}

TEST(TypedIdTest, FreshIdsPutMillisecondsFirstThenRandomBytes) {
  // The 456 microseconds are cut off. The time fills the first ten body characters exactly (3 +
  // 9·5 = 48 bits); the last of them is 1700000000123 mod 32 = 27, written `V`. The bytes 1, 2, 3
  // and so on fill the other sixteen.
  const auto at = std::chrono::system_clock::time_point(1700000000123ms + 456us);
  ScopedSeams seams({.wall_now = [at] { return at; },
                     .fill_random = [](std::span<std::uint8_t> out) {
                       for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
                     }});
  EXPECT_EQ(new_typed_id(IdKind::Ivc), "ivc_01HF7YAT3V041061050R3GG28A");
}

TEST(TypedIdTest, ClockAtOrBeforeTheEpochWritesZeroTime) {
  // A time before the epoch is negative and must become zero, not wrap round to a huge number.
  for (auto at : {std::chrono::system_clock::time_point{}, std::chrono::system_clock::time_point(-5s)}) {
    ScopedSeams seams({.wall_now = [at] { return at; }});
    const TypedId id = new_typed_id(IdKind::Trc);
    EXPECT_EQ(id.substr(4, 10), "0000000000") << id;
  }
}

TEST(TypedIdTest, SameMillisecondSharesTimeCharactersAndLaterSortsAfter) {
  auto now = std::chrono::system_clock::time_point(1700000000123ms);
  // The clock reads `now` by reference, so advancing the variable later moves the time used for
  // the next id.
  ScopedSeams seams({.wall_now = [&now] { return now; }});
  const TypedId first = new_typed_id(IdKind::Spn);
  const TypedId second = new_typed_id(IdKind::Spn);
  EXPECT_EQ(first.substr(4, 10), second.substr(4, 10));
  EXPECT_NE(first, second);
  now += 1ms;
  const TypedId later = new_typed_id(IdKind::Spn);
  // Plain string comparison works because the alphabet is in ascending character order and the
  // time comes first. Within one millisecond no order is promised, only a difference.
  EXPECT_GT(later, first);
  EXPECT_GT(later, second);
}

TEST(TypedIdTest, ContentIdsAreStableAndFollowTheBytes) {
  // The first 16 bytes of SHA-256("") in base32.
  EXPECT_EQ(typed_id_from_content(IdKind::Rsr, ""), "rsr_73P324567W3GA9NYZMS2CPZE94");
  EXPECT_EQ(typed_id_from_content(IdKind::Rsr, ""), typed_id_from_content(IdKind::Rsr, ""));
  // The hash of `abc` starts with byte 0xba, bits 10111010: the first three give 5 and the next
  // five give 26, `T`.
  EXPECT_EQ(typed_id_from_content(IdKind::Sa, "abc"), "sa_5TF0BBZ3R1SZN42GA0VSETW8H3");
  EXPECT_NE(typed_id_from_content(IdKind::Sa, "abd"), typed_id_from_content(IdKind::Sa, "abc"));
  // Content ids ignore the clock.
  ScopedSeams seams({.wall_now = [] { return std::chrono::system_clock::time_point(99s); }});
  EXPECT_EQ(typed_id_from_content(IdKind::Rsr, ""), "rsr_73P324567W3GA9NYZMS2CPZE94");
}

TEST(TypedIdTest, FreshIdsDoNotRepeat) {
  std::set<TypedId> seen;
  // insert() reports false for a value already in the set. Ids made in the same millisecond differ
  // by their random bits alone.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(new_typed_id(IdKind::Ivc)).second);
}

}  // namespace
}  // namespace corvane::invocation
