#pragma once
// The daemon's server side: the `daemon` command (model_daemon.h), its socket server, connection
// task and request dispatch, its model engines and the egress relay. May include tiers 1 to 8;
// the engine reaches it only through the daemon protocol.
//
// `LmdEngine` is what every model answer of the daemon comes from: the local engine
// (local_engine.h) or, under `daemon --mock`, the mock engine (mock_engine.h). One engine is
// built at start and shared by every connection, so each operation may run on many threads at
// once. Operations block until their answer is ready; `infer` answers with a receiver fed by
// its own task.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "daemon/request_bodies.h"
#include "daemon/response_bodies.h"
#include "llm/stream_receiver.h"

namespace corvane::daemon_server {

struct LmdEngineError {
  enum class Kind { ModelNotLoaded, Engine, EnclosureUnavailable };
  Kind kind = Kind::Engine;
  std::string detail;
  // The engine error's own cause (a grammar-decode failure of the local runtime, …).
  EngineError::Cause cause = EngineError::Cause::Unspecified;

  static LmdEngineError engine(std::string detail, EngineError::Cause cause = EngineError::Cause::Unspecified) {
    return {Kind::Engine, std::move(detail), cause};
  }
  bool operator==(const LmdEngineError&) const = default;
};

// "model not loaded: {}", "engine error: {}" or "sandbox enclosure unavailable: {}": the
// message of the `Error` answer that carries it.
std::string fmt_lmd_engine_error(const LmdEngineError& error);
// The `Error` answer of a failed inference: that message, and the cause by its wire name.
daemon::ErrorReply lmd_engine_error_reply(const LmdEngineError& error);

template <typename T>
using LmdResult = tl::expected<T, LmdEngineError>;

// One item of an inference stream: text pieces, then the end marker; a failure may stand
// before the end marker.
struct InferItem {
  struct End {
    bool operator==(const End&) const = default;
  };
  std::variant<std::string, End, LmdEngineError> value;

  static InferItem piece(std::string text) { return {std::move(text)}; }
  static InferItem end() { return {End{}}; }
  static InferItem failure(LmdEngineError error) { return {std::move(error)}; }
  bool operator==(const InferItem&) const = default;
};

using InferReceiver = llm::StreamReceiver<InferItem>;

struct LoadOutcome {
  daemon::LoadedModel model;
  bool pinned = false;
};

struct InferCall {
  daemon::ModelSpec spec;
  std::optional<std::string> system;
  std::vector<daemon::WireMessage> messages;
  std::optional<std::string> grammar;
  bool format_json = false;
};

class LmdEngine {
 public:
  virtual ~LmdEngine() = default;

  virtual LmdResult<LoadOutcome> load_model(const daemon::ModelSpec& spec) = 0;
  virtual LmdResult<void> unload_model(const daemon::ModelSpec& spec) = 0;
  virtual LmdResult<InferReceiver> infer(InferCall call, std::stop_token stop = {}) = 0;
  // One vector per text, in input order.
  virtual LmdResult<std::vector<std::vector<float>>> embed(std::vector<std::string> texts, std::uint32_t dim,
                                                           std::stop_token stop = {}) = 0;
  virtual LmdResult<daemon::ClassifiedReply> classify(std::string text, std::stop_token stop = {}) = 0;
  virtual LmdResult<std::string> summarise(std::string text, std::stop_token stop = {}) = 0;
};

// The key under which a spec's model is named and run: a hash as given; a role through the
// fixed role table ("planner" only with `planner_7b_enabled`), "chat" for any role it lacks.
std::string engine_model_key(const daemon::ModelSpec& spec);

// CORVANE_PLANNER_7B is exactly "1", "yes" or "true"; read at every call.
bool planner_7b_enabled();

// "classify", "embedder", "web-search", "summarization" and "skill-improver".
bool is_pinned_model_key(std::string_view key);

}  // namespace corvane::daemon_server
