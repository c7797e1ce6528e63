#include "llm/egress/reply_body.h"

#include <fmt/format.h>

namespace corvane::llm {

ReplyBody ReplyBody::of(egress::EgressResponse response) {
  if (auto* buffered = std::get_if<egress::BufferedResponse>(&response)) return ReplyBody(std::move(buffered->body));
  return ReplyBody(std::move(std::get<egress::EgressStream>(response)));
}

ReplyBody::Next ReplyBody::next(const CancelSignal& cancel, std::stop_token stop,
                                std::optional<std::chrono::milliseconds> silence_limit) {
  if (cancel.is_cancelled()) return End::Cancelled;
  if (stop.stop_requested()) return End::Stopped;
  if (whole_) return Piece{*std::exchange(whole_, std::nullopt)};
  if (!stream_) return End::Finished;

  // One token that fires on either stop, for the one wait.
  std::stop_source either;
  std::stop_callback on_cancel(cancel.token(), [&either] { either.request_stop(); });
  std::stop_callback on_stop(stop, [&either] { either.request_stop(); });
  auto item = silence_limit ? stream_->recv_for(*silence_limit, either.get_token()) : stream_->recv(either.get_token());
  // The transport watches the same cancel signal and may report it as a body failure; once
  // the caller has cancelled, nothing more is passed on.
  if (cancel.is_cancelled()) return End::Cancelled;
  if (item) {
    if (*item) return Piece{std::move(**item)};
    return Failed{std::move(item->error())};
  }
  if (cancel.is_cancelled()) return End::Cancelled;
  if (stop.stop_requested()) return End::Stopped;
  if (stream_->is_finished()) {
    stream_.reset();
    return End::Finished;
  }
  return End::Silent;
}

std::string format_seconds(std::chrono::milliseconds limit) {
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns < 0) ns = 0;
  auto scaled = [](long long value, long long unit, std::string_view suffix) {
    std::string text = fmt::format("{}", value / unit);
    if (long long rest = value % unit; rest != 0) {
      int digits = unit == 1'000'000'000 ? 9 : unit == 1'000'000 ? 6 : 3;
      std::string fraction = fmt::format("{:0{}}", rest, digits);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + std::string(suffix);
  };
  if (ns >= 1'000'000'000) return scaled(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return scaled(ns, 1'000'000, "ms");
  if (ns >= 1'000) return scaled(ns, 1'000, "\xc2\xb5s");
  return fmt::format("{}ns", ns);
}

}  // namespace corvane::llm
