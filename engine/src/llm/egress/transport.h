#pragma once
// `send_model_egress`: the one road by which a remote model client's HTTP leaves the engine.
//
// A request to a host that the model runtime lifecycle runs goes straight out with the
// Ollama client. Every other request is described for the usage ledger and routed by the
// policy: refused (nothing sent, no line), host-direct (announced once per process) or
// through the sandboxed daemon; a completed exchange leaves one usage line. Errors never fall
// back from the daemon road to the direct one.
//
// Before any road, credentials are kept off plain http: a request to a non-loopback host over
// "http://" that carries a credential (an authorization or API-key header, a header holding
// a registered session secret, or user info in the URL) is refused and nothing is sent.
//
// Blocks the calling thread until the response (or its head) is there; `stop` cancels.

#include <optional>
#include <stop_token>

#include "core/error.h"
#include "llm/egress/egress_request.h"

namespace corvane::llm::egress {

Result<EgressResponse> send_model_egress(EgressRequest request, std::stop_token stop = {});

// The refusal above, or nothing when the request may go out.
std::optional<EngineError> plain_http_credential_refusal(const EgressRequest& request);

}  // namespace corvane::llm::egress
