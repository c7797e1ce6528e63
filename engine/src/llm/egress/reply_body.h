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

// Feeds a reply body to a stream reader until the body ends, the caller cancels or the
// reader stops. `reader` offers take(bytes) -> bool (false: stop reading), send(item) and
// finish(); a body failure or too long a silence becomes one error item whose text starts
// with `label`, e.g. "Ollama stream: no data within 300 s".
template <typename Reader>
void pump_reply_body(Reader& reader, ReplyBody& body, const CancelSignal& cancel, std::stop_token stop,
                     std::optional<std::chrono::milliseconds> silence_limit, std::string_view label);

// A duration as the stream records write it: "1.5s", "250ms", "12µs", "80ns".
std::string format_elapsed(std::chrono::steady_clock::duration elapsed);
// A time limit as the error texts write it: "0.5 s", "300 s".
std::string format_seconds(std::chrono::milliseconds limit);

template <typename Reader>
void pump_reply_body(Reader& reader, ReplyBody& body, const CancelSignal& cancel, std::stop_token stop,
                     std::optional<std::chrono::milliseconds> silence_limit, std::string_view label) {
  while (true) {
    auto next = body.next(cancel, stop, silence_limit);
    if (auto* piece = std::get_if<ReplyBody::Piece>(&next)) {
      if (!reader.take(piece->bytes)) return;
      continue;
    }
    if (auto* failed = std::get_if<ReplyBody::Failed>(&next)) {
      reader.send(tl::unexpected(EngineError::ai(std::string(label) + ": " + failed->error.message())));
      return;
    }
    switch (std::get<ReplyBody::End>(next)) {
      case ReplyBody::End::Finished:
        reader.finish();
        return;
      case ReplyBody::End::Silent:
        reader.send(tl::unexpected(EngineError::ai(std::string(label) + ": no data within " +
                                                   format_seconds(silence_limit.value_or(std::chrono::milliseconds(0))))));
        return;
      case ReplyBody::End::Cancelled:
      case ReplyBody::End::Stopped:
        return;
    }
  }
}

}  // namespace corvane::llm
