#pragma once
// One call of an external plugin over the contract "corvane.plugin/v1": the event posted as
// the envelope (plugin_envelope.h) to the definition's endpoint, signed with HMAC-SHA256 when
// the definition names a signing secret, with a Bearer credential when it names one, and the
// reply read strictly. A failed call yields its cause (the texts are fixed: "no endpoint",
// "signing secret unset", "credential unset", the HTTP client's error text, "non-2xx {}",
// "garbled outcome", "pluginEventId mismatch", "unparseable outcome"); the runner turns a
// cause into an outcome with `plugin_failure_outcome`.
//
// A credential never travels in plain http to another machine: an http endpoint whose host
// is not loopback fails before any request is made. A reply body is read up to 8 MiB; a
// longer one fails like any transport error. Stateless; safe from any thread.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_event.h"
#include "invocation/plugins/plugin_outcome.h"
#include "core/error.h"

namespace corvane::net {
struct HttpHeader;
}

namespace corvane::invocation::plugins {

inline constexpr std::size_t kPluginReplyMaxBytes = 8u * 1024 * 1024;

inline constexpr std::string_view kCredentialOverPlainHttp =
    "credential refused: plain http to a non-loopback host";

struct PluginPostReply {
  int status = 0;
  std::string body;
};

// POSTs `body` with `headers` (in order) to `endpoint`; `timeout` bounds the whole exchange
// (connecting, sending and reading the reply). Errors are the HTTP client's, whose text names
// the request and the cause.
Result<PluginPostReply> post_plugin_event(const std::string& endpoint, std::vector<net::HttpHeader> headers,
                                          std::string body, std::chrono::milliseconds timeout,
                                          std::stop_token stop = {});

// The reply's outcome, or the cause of the failure. Never throws.
tl::expected<PluginOutcome, std::string> call_external_plugin(const PluginDef& def, const PluginEvent& event,
                                                              std::stop_token stop = {});

// A failed call by the definition's policy: fail-closed gives decision deny with reason
// "plugin {public id} unavailable: {cause}", fail-open the proceed outcome.
PluginOutcome plugin_failure_outcome(const PluginDef& def, std::string_view cause);

}  // namespace corvane::invocation::plugins
