#pragma once
// How work running for a turn asks the turn's user a yes-or-no question and waits for the
// answer: a reached token cap that asks, and any other consent the turn's code needs. The
// turn driver (above this area) adapts the turn's approval prompter to this interface and
// puts it in the turn's task context (`TaskContext::asker`), so work that carries the turn's
// context to another thread (a stream pump, a worker slice) asks the same user.

#include <stop_token>
#include <string>

namespace corvane::runtime {

// One question for the user.
struct ApprovalQuestion {
  std::string kind;     // what asks, such as "token-cap"
  std::string subject;  // what the question is about, such as the cap's component kind
  std::string text;     // the question's one-line statement
  std::string detail;   // what the user can do about it; may be empty

  bool operator==(const ApprovalQuestion&) const = default;
};

// What became of a question: the user approved it, the user refused it, or no answer came
// (a time-out, a stop, a question nobody could be shown).
enum class AskAnswer : std::uint8_t { Approved, Refused, Unanswered };

// Implementations are shared by every task of one turn and must be safe to call from any
// thread. `ask` may wait until the user answers; it answers Unanswered when `stop` fires
// first, on a time-out, and on every failure of its own.
class TurnAsker {
 public:
  virtual ~TurnAsker() = default;
  virtual AskAnswer ask(const ApprovalQuestion& question, std::stop_token stop) = 0;
};

}  // namespace corvane::runtime
