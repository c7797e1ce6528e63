#pragma once
// The engine's view of the host, in one place so tests can replace it: environment
// variables, wall and monotonic clocks, randomness, name resolution, /proc/meminfo and the
// CPU count. Production code calls the free functions; tests install a `SeamOverrides` for
// the length of a scope. Overrides are process-wide: a test that installs one must not run
// other threads that expect the real host at the same time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane {

// The raw value of an environment variable, or none when unset.
std::optional<std::string> env_get(std::string_view name);
// The value trimmed of Unicode white space; none when unset, not UTF-8, or blank.
std::optional<std::string> env_var_nonblank(std::string_view name);
// The value when it is set, not empty and valid UTF-8, taken as written (not trimmed): how
// settings that name files, keys or addresses are read.
std::optional<std::string> env_setting(std::string_view name);
// A default-on switch: off only for exactly one of `off_words` (most switches take "0" alone).
// Unset, empty or one of `on_words` leave it on; any other value leaves it on too, said once
// (see `warn_refused_setting`).
bool env_switch_on(std::string_view name, std::initializer_list<std::string_view> off_words = {"0"},
                   std::initializer_list<std::string_view> on_words = {"1"});
// An opt-in switch: on only for exactly one of `on_words` (most switches take "1" alone), off
// when unset, empty or exactly one of `off_words`. Any other value leaves it off, said once.
bool env_opt_in(std::string_view name, std::initializer_list<std::string_view> on_words = {"1"},
                std::initializer_list<std::string_view> off_words = {"0"});
// A switch read both ways: true for exactly "1", "on", "yes" or "true", false for "0", "no",
// "off" or "false"; none when unset or anything else (said once, see below, unless empty).
std::optional<bool> env_switch(std::string_view name);

// A setting that takes one of `words`, compared exactly (case and blanks count): the value when
// it is one of them; `fallback` when unset or empty, and for any other value too, said once.
std::string env_word_setting(std::string_view name, std::initializer_list<std::string_view> words,
                             std::string_view fallback);

// A set value as a status line shows it: whole and escaped (see `escaped_text`), so a path
// never reads as another path. Past `kShownSettingBytes` (the longest path the system takes)
// it is cut at a character's end and the cut is marked: "…" and how many bytes were left out.
inline constexpr std::size_t kShownSettingBytes = 4096;
std::string shown_setting_value(std::string_view value);

// Says, once per variable and value, that a set value was refused and which value is used:
// "{name}={value} is not {what}; using {fallback}", the value as `shown_setting_value` gives it.
void warn_refused_setting(std::string_view name, std::string_view value, std::string_view what,
                          std::string_view fallback);

// A whole-number setting read by its own rule: `parse` turns the raw value into the number or
// refuses it. Unset or empty gives `fallback` quietly; a refused value gives it too, after
// `warn_refused_setting`. Each setting keeps its rule; this is where refusals are said.
template <typename T, typename Parse>
T env_number_setting(std::string_view name, T fallback, std::string_view what, Parse parse) {
  std::optional<std::string> raw = env_get(name);
  if (!raw || raw->empty()) return fallback;
  if (std::optional<T> parsed = parse(*raw)) return *parsed;
  warn_refused_setting(name, *raw, what, std::to_string(fallback));
  return fallback;
}

std::chrono::system_clock::time_point wall_now();
std::chrono::steady_clock::time_point monotonic_now();
// Blocks the calling thread for `duration`: short pauses such as the back-off between
// attempts, which tests record instead of waiting.
void pause_for(std::chrono::steady_clock::duration duration);

// Fills `out` from the operating system's random source.
void fill_random(std::span<std::uint8_t> out);
std::string random_bytes(size_t count);

// Addresses (textual IPv4 or IPv6) that `host` resolves to; an Io error when it does not.
Result<std::vector<std::string>> resolve_host(const std::string& host);

// The text of /proc/meminfo; empty when it cannot be read.
std::string read_meminfo();
// Available parallelism of the host (at least 1).
unsigned cpu_count();

// A lower-case UUID v4 text such as "3f0c…-4…-a…".
std::string uuid_v4();

struct SeamOverrides {
  std::function<std::chrono::system_clock::time_point()> wall_now;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  std::function<void(std::chrono::steady_clock::duration)> pause_for;
  std::function<void(std::span<std::uint8_t>)> fill_random;
  std::function<Result<std::vector<std::string>>(const std::string&)> resolve_host;
  std::function<std::string()> read_meminfo;
  std::function<unsigned()> cpu_count;
};

// Installs the non-empty members of `overrides` until destroyed, then restores the previous set.
class ScopedSeams {
 public:
  explicit ScopedSeams(SeamOverrides overrides);
  ~ScopedSeams();
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;

 private:
  SeamOverrides previous_;
};

// Sets (or, with none, unsets) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace corvane
