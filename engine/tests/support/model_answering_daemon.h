#pragma once
// Makes a `FakeModelDaemon` answer "infer" with a real model client (the engine's llama.cpp
// client over a local GGUF), as the daemon's own engine would: a request with a grammar goes
// to `complete_json` with that grammar, one with the JSON flag to `complete` in JSON mode,
// and every other one to the stream, each piece forwarded as one "infer_chunk" as it comes.
// A whole reply goes out as one "infer_chunk"; then "infer_done", or "error" with the
// client's message. The request's model (role or hash) is the client's model name.
//
// The client is shared by the daemon's connection threads; it must outlive the daemon's use
// of it (the handler keeps it alive).

#include <memory>

#include "support/fake_model_daemon.h"

namespace corvane::llm {
class ModelClient;
}

namespace corvane::testing {

void answer_infer_with(FakeModelDaemon& daemon, std::shared_ptr<const llm::ModelClient> client);

}  // namespace corvane::testing
