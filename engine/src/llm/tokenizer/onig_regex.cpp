/*
 * Compiles a pattern once and walks it over UTF-8 text to collect byte ranges. compile sets up the
 * library, wraps the compiled regex in a shared Compiled object and returns an OnigRegex holding
 * it, so copies share one regex that is freed with the last of them. find_all keeps its result
 * region and match parameters local to the call, so concurrent searches do not share them.
 */
#include "llm/tokenizer/onig_regex.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>
// Oniguruma otherwise defines a macro `UChar`, which would rename ICU's type of the same name in
// any code compiled after this header.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

namespace corvane::llm::tokenizer {

namespace {

// Backtracking steps one search may take before it fails: far above what real pre-tokenizer
// patterns use on any text, low enough that a hostile pattern stops within a second.
constexpr unsigned long kRetryLimitInMatch = 10'000'000;

void initialize_once() {
  static std::once_flag once;
  // Must run before the first onig_new; call_once makes threads that compile at the same moment
  // wait until the setup is done.
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// Some compile errors need their info to name the offending part of the pattern; search errors
// have none, so find_all passes null.
std::string onig_message(int code, OnigErrorInfo* info) {
  OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
  const int length = info != nullptr ? onig_error_code_to_str(text, code, info) : onig_error_code_to_str(text, code);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length > 0 ? length : 0));
}

struct RegionDeleter {
  // The 1 frees the region struct along with its offset arrays; 0 would free the arrays alone.
  void operator()(OnigRegion* region) const { onig_region_free(region, 1); }
};
struct MatchParamDeleter {
  void operator()(OnigMatchParam* param) const { onig_free_match_param(param); }
};

std::size_t utf8_length_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The clamp keeps a character cut off at the end of the text from stepping past it.
  return std::min(length, text.size() - at);
}

}  // namespace

struct OnigRegex::Compiled {
  ::OnigRegex regex = nullptr;
  ~Compiled() {
    if (regex != nullptr) onig_free(regex);
  }
};

Result<OnigRegex> OnigRegex::compile(std::string_view pattern) {
  initialize_once();
  auto compiled = std::make_shared<Compiled>();
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  const int code = onig_new(&compiled->regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                            ONIG_SYNTAX_DEFAULT, &info);
  if (code != ONIG_NORMAL) {
    // Keeps ~Compiled from calling onig_free on whatever a failed onig_new left behind.
    compiled->regex = nullptr;
    return fail(EngineError::validation(fmt::format("invalid pattern `{}`: {}", pattern, onig_message(code, &info))));
  }
  return OnigRegex(std::move(compiled));
}

Result<std::vector<RegexMatch>> OnigRegex::find_all(std::string_view text) const {
  std::vector<RegexMatch> matches;
  std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
  std::unique_ptr<OnigMatchParam, MatchParamDeleter> param(onig_new_match_param());
  if (!region || !param) return fail(EngineError::internal("pattern search: out of memory"));
  onig_initialize_match_param(param.get());
  onig_set_retry_limit_in_match_of_match_param(param.get(), kRetryLimitInMatch);
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  std::size_t at = 0;
  std::optional<std::size_t> last_match_end;
  while (at <= text.size()) {
    // The whole text is passed with a separate start position, so look-behind and anchors still
    // see the bytes before the start.
    const int found = onig_search_with_param(compiled_->regex, begin, end, begin + at, end, region.get(),
                                             ONIG_OPTION_NONE, param.get());
    if (found == ONIG_MISMATCH) break;
    if (found < 0) return fail(EngineError::validation(fmt::format("pattern search failed: {}", onig_message(found, nullptr))));
    const auto start = static_cast<std::size_t>(region->beg[0]);
    const auto stop = static_cast<std::size_t>(region->end[0]);
    // Searching "baac" for a* gives [0,0), [1,3) and [4,4): the empty match found at 3 touches the
    // end of [1,3), so it is skipped and the search resumes at 4.
    if (stop == start && last_match_end == stop) {
      if (stop >= text.size()) break;
      at = stop + utf8_length_at(text, stop);
      continue;
    }
    matches.push_back({start, stop});
    last_match_end = stop;
    if (stop > start) {
      at = stop;
    } else if (stop < text.size()) {
      at = stop + utf8_length_at(text, stop);
    } else {
      break;
    }
  }
  return matches;
}

}  // namespace corvane::llm::tokenizer
