// SipHash-1-3 with both keys zero, checked against Python's hash of bytes, which is the same
// function under PYTHONHASHSEED=0 for every non-empty input (Python answers 0 for empty bytes by
// its own rule; the empty input's value is among the OpenSSL vectors).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/digest.h"
#include "support/python_hash.h"

namespace corvane {
namespace {

std::string input_of_length(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 131 + length * 7 + 0xF1) & 0xFF));
  return bytes;
}

TEST(SipHashTest, MatchesPythonOnGeneratedInputs) {
  std::vector<std::string> inputs;
  for (size_t length = 1; length <= 40; ++length) inputs.push_back(input_of_length(length));
  inputs.push_back(input_of_length(1000));
  inputs.push_back("abc");
  auto expected = testing::python_bytes_hashes(inputs);
  ASSERT_TRUE(expected) << expected.error().message();
  ASSERT_EQ(expected->size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(siphash13(inputs[i]), (*expected)[i]) << "length " << inputs[i].size();
}

TEST(SipHashTest, PiecesHashAsTheirConcatenation) {
  const std::string whole = input_of_length(37);
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SipHasher13 hasher;
    hasher.write(std::string_view(whole).substr(0, cut));
    for (size_t i = cut; i < whole.size(); ++i) hasher.write_byte(static_cast<std::uint8_t>(whole[i]));
    EXPECT_EQ(hasher.finish(), siphash13(whole)) << cut;
  }
  SipHasher13 words;
  words.write_u64(0x0807060504030201ULL);
  EXPECT_EQ(words.finish(), siphash13("\x01\x02\x03\x04\x05\x06\x07\x08"));
  // finish() leaves the stream open.
  SipHasher13 open;
  open.write("ab");
  (void)open.finish();
  open.write("c");
  EXPECT_EQ(open.finish(), siphash13("abc"));
}

}  // namespace
}  // namespace corvane
