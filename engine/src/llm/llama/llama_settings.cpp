/*
 * Reads the engine's numeric and on/off settings from the environment. The numeric getters pass a
 * parser built on parse_setting_number to env_number_setting, and text that the parser refuses
 * gives the fallback. An accepted number may then be capped or clamped by its getter, so an
 * extreme value is either refused or bent into range, depending on the setting.
 */
#include "llm/llama/llama_settings.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::llm::llama {
namespace {

constexpr std::uint64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// A whole-number setting up to `max` (and from `minimum`): a refused value is said once and
// gives `fallback`.
std::uint64_t number_setting(std::string_view name, std::uint64_t fallback, std::uint64_t max,
                             std::string_view what = "a whole number", std::uint64_t minimum = 0) {
  return env_number_setting<std::uint64_t>(name, fallback, what,
                                           [max, minimum](std::string_view text) -> std::optional<std::uint64_t> {
                                             auto value = parse_setting_number(text, max);
                                             // A number below the minimum is refused like text
                                             // that does not parse: "0" for CORVANE_THREADS gives
                                             // the processor count, not 0.
                                             if (!value || *value < minimum) return std::nullopt;
                                             return value;
                                           });
}

}  // namespace

std::optional<std::uint64_t> parse_setting_number(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Checked after the sign is removed, so a lone "+" is refused too instead of reading as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. With max 4294967295, value 429496729
    // and digit 6, the bound is 4294967289 / 10 = 428... rounded down to 428949672 or more
    // precisely 429496728, so the digit is refused; digit 5 gives 429496729 and is accepted. The
    // subtraction is unsigned, so max must be at least 9.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool grammar_switch_on() { return env_opt_in("CORVANE_GRAMMAR"); }

std::uint64_t max_loaded_models() {
  return number_setting("CORVANE_MAX_LOADED_MODELS", 3, std::numeric_limits<std::uint64_t>::max(),
                        "a whole number above 0", 1);
}

std::optional<std::int32_t> gpu_layers() {
  const std::uint64_t value = number_setting("CORVANE_GPU_LAYERS", 0, kU32Max, "a whole number below 2^32");
  if (value == 0) return std::nullopt;
  // The cap comes before the cast: 4294967295 is an accepted setting and would turn into -1 as a
  // signed 32-bit number.
  return static_cast<std::int32_t>(std::min(value, kI32Max));
}

std::int32_t llama_threads() {
  // No thread at all is no setting anyone means: refused like any other value that does not read.
  const std::uint64_t value =
      number_setting("CORVANE_THREADS", cpu_count(), kU32Max, "a whole number above 0 and below 2^32", 1);
  return static_cast<std::int32_t>(std::min(value, kI32Max));
}

std::uint32_t llama_ubatch() {
  const std::uint64_t value = number_setting("CORVANE_UBATCH", 512, kU32Max, "a whole number below 2^32");
  // Unlike a refused value, an accepted one is moved to the nearest bound: 0 gives 32 and 9000
  // gives 4096, while "abc" gives 512.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, 32, 4096));
}

std::uint32_t context_size_from_env() {
  // Blanks around the number are allowed here, as this setting always allowed them.
  const std::uint64_t value = env_number_setting<std::uint64_t>(
      "CORVANE_CONTEXT", 4096, "a whole number", [](std::string_view text) {
        // The limit is the full 64-bit range so that large numbers reach the clamp below: 2000000
        // becomes 1048576 instead of falling back to 4096.
        return parse_setting_number(trim_unicode(text), std::numeric_limits<std::uint64_t>::max());
      });
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, 512, 1048576));
}

}  // namespace corvane::llm::llama
