#pragma once
// What the link control operations call: the engine's control plane, built once at boot.
// Its operations run on the link loop's thread, one at a time; implementations must still be
// safe against turn tasks that touch the same state.

#include <optional>
#include <string>

namespace corvane::link {

struct ControlOutcome {
  std::string text;                 // the answer or error text shown to the user
  std::optional<std::string> data;  // optional JSON text
  bool ok = false;

  bool operator==(const ControlOutcome&) const = default;
};

class ControlPlane {
 public:
  virtual ~ControlPlane() = default;

  // Answers a pending approval or question of a running turn; true when one was waiting.
  virtual bool answer_request(const std::string& request_id, const std::string& answer) = 0;
  // Runs a control command; `verb` has no leading slash.
  virtual ControlOutcome run_command(const std::string& verb, const std::string& arg,
                                     const std::string& thread_id) = 0;
  virtual ControlOutcome run_thread_op(const std::string& op, const std::string& thread_id,
                                       const std::string& title) = 0;
};

}  // namespace corvane::link
