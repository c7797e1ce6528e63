#pragma once
// What a sub-agent task says about itself, in the terms specialists are described by: the file
// types and languages it mentions, the verbs of what is to be done, a domain hint, and the
// text whose embedding is compared with the catalogue's vectors. Pure; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::pipeline::specialists {

struct TaskSignals {
  std::string text;                     // the task, then "\n" and the expected result when not blank
  std::vector<std::string> file_types;  // extension-table order, no repeats
  std::vector<std::string> languages;   // implied by extensions first, then named keywords
  std::vector<std::string> task_verbs;  // first-occurrence order, no repeats
  std::optional<std::string> domain;    // the parent domain, untrimmed, when not blank
  bool operator==(const TaskSignals&) const = default;
};

// Works over the text lower-cased (ASCII only) with each grant appended after a blank.
// Extensions match as plain substrings (".c" is found inside ".cpp"); language keywords only
// as whole words (no ASCII letter or digit on either side); verbs from ASCII words, directly
// or through a suffix ("ing", "ed", "es", "s", "d") with doubled-letter stems. Never fails.
TaskSignals extract_task_signals(const std::string& task, const std::optional<std::string>& expected_result,
                                 std::span<const std::string> grants, const std::optional<std::string>& parent_domain);

// Appends `value` unless `list` holds an equal one.
void push_unique(std::vector<std::string>& list, const std::string& value);

}  // namespace corvane::pipeline::specialists
