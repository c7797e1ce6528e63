/*
 * Turns the byte blocks of a streamed Ollama reply into chunks on a channel.
 * read_ollama_chat_stream builds a ChatStreamReader and gives it to pump_reply_body together with
 * the body and the limits. The reader's take joins blocks in buffer_ and passes each complete line
 * to take_line, which parses it and sends a chunk or an error. A false result travels back up
 * through take to stop the reading.
 */
#include "llm/ollama/ollama_chat_stream.h"

#include <string>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::llm::ollama {

namespace {

constexpr std::string_view kOllamaStreamLog = "corvane_engine::llm::ollama_client";

using Clock = std::chrono::steady_clock;

// The reader's running state.
class ChatStreamReader {
 public:
  ChatStreamReader(Clock::time_point started, runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop)
      : started_(started), sink_(sink), stop_(std::move(stop)) {}

  // False once the reader must stop (done delivered, error delivered, or nobody listens).
  bool take(std::string_view block) {
    if (!first_bytes_seen_) {
      first_bytes_seen_ = true;
      log_info(kOllamaStreamLog, fmt::format("ollama: first bytes received after {} (size={})",
                                       format_elapsed(Clock::now() - started_), block.size()));
    }
    bytes_ += block.size();
    // Blocks may break anywhere, even inside a character, so they are joined before text is
    // examined. After {"a":1}\n{"b" the first line is taken and {"b" waits for the next block.
    buffer_.append(block);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!take_line(std::string_view(buffer_).substr(start, end + 1 - start))) return false;
    }
    // The consumed bytes go in one step after the loop, because the lines passed to take_line are
    // views into buffer_.
    buffer_.erase(0, start);
    return true;
  }

  // The body ended. Bytes after the last line feed are not a line (the body may have been
  // cut off inside one); a reply that never said it was done is reported, not passed off as
  // complete.
  void finish() {
    log_warn(kOllamaStreamLog, fmt::format("ollama: stream ended without done bytes={} lines={} elapsed={}", bytes_, lines_,
                                     elapsed()));
    send(fail(EngineError::ai("Ollama stream ended before the reply was done")));
  }

  // The result is ignored because this serves final items, after which the reader has nothing more
  // to send.
  void send(StreamItem item) { (void)sink_.send(std::move(item), stop_); }

 private:
  bool take_line(std::string_view raw) {
    // A line that is not valid UTF-8 is skipped without an error and does not count in lines_.
    if (!is_valid_utf8(raw)) return true;
    std::string_view line = trim_unicode(raw);
    if (line.empty()) return true;
    ++lines_;
    auto chunk = parse_ollama_chat_chunk(line);
    if (!chunk) {
      send(fail(EngineError::ai(fmt::format("Ollama parse: {} -- line: {}", chunk.error().message(), line))));
      return false;
    }
    // An error object can parse as a chunk with neither a message nor done, so just such chunks
    // are searched for an error. Without this the failure text would be passed on as an empty
    // chunk.
    if (!chunk->message && !chunk->done) {
      if (auto server_error = error_member(line)) {
        send(fail(EngineError::ai(fmt::format("Ollama error: {}", *server_error))));
        return false;
      }
    }
    // Read before the chunk is moved into the channel.
    bool done = chunk->done;
    // A refused send means nobody takes the items any more, so reading stops without an error
    // item.
    if (!sink_.send(std::move(*chunk), stop_)) return false;
    if (!done) return true;
    log_info(kOllamaStreamLog,
             fmt::format("ollama: stream complete bytes={} lines={} elapsed={}", bytes_, lines_, elapsed()));
    return false;
  }

  // The server's failure line: {"error": "…"} in place of a chunk.
  static std::optional<std::string> error_member(std::string_view line) {
    auto value = json::parse(line);
    if (!value || !value->is_object()) return std::nullopt;
    auto error = value->find("error");
    if (error == value->end() || error->is_null()) return std::nullopt;
    // An error that is not a string is reported as its JSON text, so {"error":{"code":5}} gives
    // {"code":5}. A null error above counts as none.
    return error->is_string() ? error->get<std::string>() : json::to_compact(*error);
  }

  std::string elapsed() const { return format_elapsed(Clock::now() - started_); }

  Clock::time_point started_;
  runtime::BoundedChannel<StreamItem>& sink_;
  std::stop_token stop_;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
  std::uint64_t lines_ = 0;
  bool first_bytes_seen_ = false;
};

}  // namespace

void read_ollama_chat_stream(Clock::time_point started, CancelSignal cancel, ReplyBody source,
                             runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop,
                             std::optional<std::chrono::milliseconds> silence_limit) {
  // The reader keeps a reference to sink, so the channel must outlive this call.
  ChatStreamReader reader(started, sink, stop);
  pump_reply_body(reader, source, cancel, stop, silence_limit, "Ollama stream");
}

}  // namespace corvane::llm::ollama
