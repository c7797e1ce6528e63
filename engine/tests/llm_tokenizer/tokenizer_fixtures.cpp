/*
 * Finds the tokenizer tests' files and reads them. Fixtures and the input table are looked up in
 * the checkout, the goldens in the build tree. A fixture that cannot be loaded comes back as an
 * error for the caller to check, whereas a problem with the input table is recorded as a test
 * failure on the spot and yields empty bytes.
 */
#include "tokenizer_fixtures.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/atomic_file.h"
#include "support/build_paths.h"

namespace corvane::llm::tokenizer::testing {

namespace {

std::filesystem::path fixtures_dir() {
  // This area's fixtures sit beside the shared ones: engine/tests/llm_tokenizer/fixtures.
  return corvane::testing::fixture_dir().parent_path().parent_path() / "llm_tokenizer" / "fixtures";
}

}  // namespace

std::filesystem::path fixture_path(const std::string& name) { return fixtures_dir() / (name + ".json"); }

Result<Tokenizer> load_fixture(const std::string& name) { return Tokenizer::from_json_file(fixture_path(name)); }

std::filesystem::path goldens_path() { return corvane::testing::test_build_dir() / "llm_tokenizer" / "tokenizer_goldens.json"; }

std::string input_bytes(const std::string& name) {
  auto text = platform::read_file_if_exists(fixtures_dir() / "inputs.json");
  // Two cases meet here: the read failed, or the file does not exist.
  if (!text || !text->has_value()) {
    ADD_FAILURE() << "inputs.json unreadable";
    return {};
  }
  auto inputs = json::parse(**text);
  if (!inputs) {
    ADD_FAILURE() << inputs.error().message();
    return {};
  }
  for (const json::Value& input : *inputs) {
    if (input.at("name") != name) continue;
    if (input.contains("text")) return input.at("text").get<std::string>();
    const std::string hex = input.at("hex").get<std::string>();
    std::string bytes;
    // Two hex digits make one byte, so "c3a9" gives C3 and A9. This form can hold bytes that are
    // not valid UTF-8, which JSON text cannot.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }
  ADD_FAILURE() << "no input named " << name;
  return {};
}

}  // namespace corvane::llm::tokenizer::testing
