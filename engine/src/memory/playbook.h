#pragma once
// Procedural playbooks: how one kind of request was carried out, as steps, with how often it
// succeeded and failed. The agent loop shows the playbooks whose intent resembles a request.
// Plain values.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::memory {

struct PlaybookStep {
  std::string kind;
  std::string signature;
  bool required = false;

  bool operator==(const PlaybookStep&) const = default;
};

struct Playbook {
  std::string id;
  std::string intent;
  std::string intent_key;  // compared with a request's canonical trigger key
  std::vector<PlaybookStep> steps;
  std::uint32_t success_count = 0;
  std::uint32_t failure_count = 0;

  bool operator==(const Playbook&) const = default;
};

// successes / (successes + failures) in 32-bit floating point; 0 when both are 0.
float playbook_success_rate(std::uint32_t success_count, std::uint32_t failure_count);

}  // namespace corvane::memory
