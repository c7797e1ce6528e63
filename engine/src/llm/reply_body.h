#pragma once
// The body of a model reply as its stream reader consumes it: pieces of bytes in arrival
// order, whether the egress transport handed the body on as it came or whole (a whole body
// is one piece). The reader's one wait, `next`, watches at the same time the caller's cancel
// signal (looked at first), the reader's own stop token (its receiver was dropped) and an
// optional limit on the silence before the next piece.
//
// One reader owns a `ReplyBody`; it may be moved between threads.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/error.h"
#include "llm/cancel_signal.h"
#include "llm/egress/egress_request.h"

namespace corvane::llm {

class ReplyBody {
 public:
  // What a wait for the next piece gave.
  struct Piece {
    std::string bytes;
  };
  struct Failed {
    EngineError error;  // the body's own failure
  };
  enum class End {
    Finished,   // the body ended
    Cancelled,  // the caller's cancel signal reads true
    Stopped,    // the reader's stop token fired
    Silent,     // no piece within the limit
  };
  using Next = std::variant<Piece, Failed, End>;

  explicit ReplyBody(egress::EgressStream stream) : stream_(std::move(stream)) {}
  explicit ReplyBody(std::string whole) : whole_(std::move(whole)) {}
  // The body of a response in whichever form it came.
  static ReplyBody of(egress::EgressResponse response);

  Next next(const CancelSignal& cancel, std::stop_token stop,
            std::optional<std::chrono::milliseconds> silence_limit = std::nullopt);

 private:
  std::optional<egress::EgressStream> stream_;
  std::optional<std::string> whole_;
};

// A duration as the stream records write it: "1.5s", "250ms", "12µs", "80ns".
std::string format_elapsed(std::chrono::steady_clock::duration elapsed);
// A time limit as the error texts write it: "0.5 s", "300 s".
std::string format_seconds(std::chrono::milliseconds limit);

}  // namespace corvane::llm
