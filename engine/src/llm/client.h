#pragma once
// `ModelClient`: the one interface through which the engine talks to a model, whatever
// serves it (in-process runtimes, the sandboxed daemon, an Ollama-compatible server, a cloud
// vendor, the planner relay, an external agent command line, the refusing stand-in, and the
// routing client that agents are handed). Callers hold clients as
// `std::shared_ptr<const ModelClient>`; every operation may run on many threads at once, so
// an implementation keeps any mutable state behind its own locks.
//
// The eight operations, in this order: `name`, `capabilities`, `list_models`, `complete`,
// `complete_json`, `routes_to_external_cli`, `is_remote`, `stream`. Three have defaults:
// `complete_json` runs `complete` in JSON mode exactly when a grammar is given (the grammar
// itself goes nowhere), `routes_to_external_cli` is false and `is_remote` is true.
//
// Blocking operations take the caller's stop token and give up (with the back-end's error)
// when it fires. Failures are `EngineError`s, model and transport failures of the Ai kind
// whose text names the back-end first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "llm/cancel_signal.h"
#include "llm/chat_chunk.h"
#include "llm/registry.h"
#include "llm/stream_receiver.h"
#include "threads/thread_records.h"

namespace corvane::llm {

// The conversation in order. Clients read `role`, `content` and image `attachments`.
using Messages = std::span<const threads::ChatMessage>;

// One item of a model stream: a reply chunk, or the error that ends the stream.
using StreamItem = Result<OllamaChatChunk>;
// Every remote client streams through a channel of this many items.
inline constexpr std::size_t kModelStreamCapacity = 64;
// The receiving end of a streamed reply; dropping it stops the producer. A well-formed stream
// ends with a chunk whose `done` is true, a failed one with an error item or with nothing.
using ModelStream = StreamReceiver<StreamItem>;

// One entry of a model list.
struct ModelListing {
  std::string name;
  std::optional<std::uint64_t> size;  // bytes
  std::optional<std::string> modified_at;
  std::optional<std::string> family;
  std::optional<std::string> parameter_size;  // such as "7B"

  bool operator==(const ModelListing&) const = default;
};

class ModelClient {
 public:
  virtual ~ModelClient() = default;

  // The client's name: "llama", "onnx", "ollama", "daemon", "refused", "routing", or the name
  // a cloud, relay or command-line client was configured with. Lives as long as the client.
  virtual std::string_view name() const = 0;

  // Context window and capability flags of `model`.
  virtual ModelCaps capabilities(std::string_view model) const = 0;

  virtual Result<std::vector<ModelListing>> list_models(std::stop_token stop) const = 0;

  // One whole reply. `json` asks the back-end for a reply that is one JSON value. `system`
  // absent and present-but-blank are different values; each client decides about blank.
  virtual Result<std::string> complete(std::string_view model, Messages messages,
                                       const std::optional<std::string>& system, bool json,
                                       std::stop_token stop) const = 0;

  // A reply that must be JSON, optionally constrained by a GBNF `grammar`.
  virtual Result<std::string> complete_json(std::string_view model, Messages messages,
                                            const std::optional<std::string>& system,
                                            const std::optional<std::string>& grammar, std::stop_token stop) const;

  // Whether the model behind a role or model name is served by an external agent command
  // line. Only the routing client answers other than false.
  virtual bool routes_to_external_cli(std::string_view name) const;

  // Whether a call for `model` leaves the host.
  virtual bool is_remote(std::string_view model) const;

  // Starts one streamed reply and returns its receiving end at once, or the error that kept
  // it from starting. `cancel` is the caller's stop signal (see cancel_signal.h).
  virtual Result<ModelStream> stream(std::string_view model, Messages messages,
                                     const std::optional<std::string>& system, CancelSignal cancel) const = 0;
};

// The words, in lower case, that name a local model's grammar-decode failure in an error's text.
inline constexpr std::array<std::string_view, 2> kGrammarDecodeMarkers = {"detokenize", "unknown token type"};

// The one test for a local model's grammar-decode failure, the failure a grammar-constrained
// call is retried once without its grammar for: the error's display text names one of
// `kGrammarDecodeMarkers`, in any letter case. Returns `error` with the grammar-decode cause
// when the text names one, and with its cause unchanged otherwise. The in-process runtimes
// type their failures through it, and so do the daemon's replies from a daemon that sends no
// cause (one that does is typed by its cause), so the cause is set wherever the text names
// such a failure, and only there.
EngineError typed_grammar_decode(EngineError error);

}  // namespace corvane::llm
