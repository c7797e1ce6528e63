// A `tokenizer.json` and a text from one input (split at the first NUL byte): reading must fail
// or succeed cleanly, and a tokenizer that reads must encode the text, with and without special
// tokens and truncated, and decode its ids and arbitrary ids to valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/unicode_text.h"
#include "llm/tokenizer/tokenizer.h"

using corvane::llm::tokenizer::Tokenizer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view json = input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? "Hello world, 123 <s>!" : input.substr(split + 1);
  auto tokenizer = Tokenizer::from_json_text(json);
  if (!tokenizer) return 0;
  for (const bool special : {false, true}) {
    auto encoding = tokenizer->encode(text, special);
    if (!encoding) continue;
    if (encoding->ids.size() != encoding->tokens.size() || encoding->ids.size() != encoding->attention_mask.size()) {
      std::abort();
    }
    for (const bool skip : {false, true}) {
      auto decoded = tokenizer->decode(encoding->ids, skip);
      if (decoded && !corvane::is_valid_utf8(*decoded)) std::abort();
    }
    // Truncation only ever removes tokens.
    auto truncated = tokenizer->encode(text, special, 3);
    if (truncated && truncated->ids.size() > encoding->ids.size()) std::abort();
  }
  std::vector<std::uint32_t> ids;
  for (const char byte : text.substr(0, 64)) ids.push_back(static_cast<unsigned char>(byte));
  if (auto decoded = tokenizer->decode(ids, false); decoded && !corvane::is_valid_utf8(*decoded)) std::abort();
  return 0;
}
