#pragma once
// The tokenizer tests' files: the hand-written `tokenizer.json` fixtures in the checkout, the
// shared table of inputs, and the goldens the JavaScript peer wrote into the build tree.

#include <filesystem>
#include <string>

#include "llm/tokenizer/tokenizer.h"

namespace corvane::llm::tokenizer::testing {

// The fixture names (file names without ".json").
inline constexpr const char* kFixtures[] = {"byte_level_bpe", "sentencepiece_bpe", "word_level", "word_piece"};

std::filesystem::path fixture_path(const std::string& name);
Result<Tokenizer> load_fixture(const std::string& name);
// Where the build wrote the peer's goldens (absent when Node.js is unavailable).
std::filesystem::path goldens_path();
// The bytes of one input of the shared table: its "text", or its "hex" decoded.
std::string input_bytes(const std::string& name);

}  // namespace corvane::llm::tokenizer::testing
