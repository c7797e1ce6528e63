#pragma once
// The token loop of a local llama.cpp generation and the one-shot generation that runs it on
// a context of its own (taken from the model table's shelf, and put back when it ends): sample, stop at end-of-generation, turn each token into text (a character
// split over tokens arrives whole; bytes that can never be UTF-8 become U+FFFD), stop right
// after the outermost JSON value closes while a grammar is active, hand text to the reply,
// decode the token. Runs on a dedicated thread; nothing here is shared between threads
// except the model.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/utf8_stream_decoder.h"
#include "llm/cancel_signal.h"
#include "llm/llama/llama_backend.h"
#include "llm/request_reply.h"
#include "threads/thread_records.h"

struct llama_sampler;

namespace corvane::llm::llama {

class ContextShelf;
class LlamaContext;

// Counts kept by a local engine for diagnostics and tests: tokens decoded for prompts.
struct LlamaCounters {
  std::atomic<std::uint64_t> prompt_tokens_decoded{0};
};

// The text that `bytes` completes, if any.
std::optional<std::string> take_utf8_text(Utf8StreamDecoder& pending, std::string_view bytes);

// Follows the structure of the reply while a grammar is active, so generation can stop right
// after the token that closes the outermost object or array.
class JsonWatch {
 public:
  // Scans `bytes` up to the closing byte of the outermost value.
  void feed(std::string_view bytes);
  bool closed() const { return closed_; }

 private:
  std::int32_t depth_ = 0;
  bool opened_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool closed_ = false;
};

struct TokenLoop {
  LlamaContext& context;
  llama_sampler* sampler;
  bool grammar_active = false;
  std::int32_t position = 0;  // tokens already in the context
  std::int32_t index = 0;     // where the logits to sample from are
  const CancelSignal& stop_signal;
  RequestReply& reply;
  std::stop_token shutdown;                    // the owning thread is asked to end
  std::vector<std::int32_t>* decoded = nullptr;  // receives every token decoded into the context
};

// Runs until end-of-generation, the context window, the stop signal, a vanished receiver,
// a closed JSON value or more than 16 tokens without text. An error when decoding fails or
// when `shutdown` fires; the caller ends the request.
Result<void> run_token_loop(TokenLoop loop);

struct LlamaGenerationRequest {
  std::vector<threads::ChatMessage> messages;
  std::string model_name;
  std::optional<std::string> system;
  std::optional<std::string> grammar;
  SharedModel model;
  CancelSignal stop_signal;
  std::uint32_t n_ctx = 4096;
  std::shared_ptr<LlamaCounters> counters;
  // Where the context comes from and goes back to, under the model's file; none: a new context
  // freed at the end.
  std::shared_ptr<ContextShelf> contexts;
  std::filesystem::path file;
};

// The body of a one-shot generation thread: renders, decodes and streams the request into
// `channel`, ending it with the final chunk or one error item.
void run_llama_generation(LlamaGenerationRequest request, ReplyChannel& channel, std::stop_token stop);

}  // namespace corvane::llm::llama
