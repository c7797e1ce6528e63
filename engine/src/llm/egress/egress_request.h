#pragma once
// One HTTP exchange of a remote model client (Ollama-compatible server, cloud vendor,
// planner relay) as it is handed to the egress transport, and the answer it gets back on
// either route: a buffered response with status and whole body, or the body as a stream.
// Plain values, except `EgressStream`, which owns the task that feeds it (one owner).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "llm/stream_receiver.h"

namespace corvane::llm::egress {

// Which client family sends a request; codes 0, 1, 2.
enum class EgressProvider : std::uint8_t { Cloud = 0, Relay = 1, Ollama = 2 };

// "cloud", "relay", "ollama".
std::string_view provider_name(EgressProvider provider);
// The provider of one of those names (matched exactly); none for any other text.
std::optional<EgressProvider> provider_from_name(std::string_view name);

struct EgressHeader {
  std::string name;
  std::string value;

  bool operator==(const EgressHeader&) const = default;
};

struct EgressRequest {
  std::string method;  // parsed on the direct route; "get" is a valid (different) method
  std::string url;     // absolute
  std::vector<EgressHeader> headers;  // sent in this order
  std::optional<std::string> body;
  // Without `stream`: the limit of the whole exchange. With it: only of the wait for the
  // response to begin ("egress: no response within {} s"). None: no limit of the request's own.
  std::optional<std::chrono::milliseconds> timeout;
  bool stream = false;
  EgressProvider provider = EgressProvider::Cloud;
};

struct BufferedResponse {
  std::uint16_t status = 0;
  std::string body;

  bool operator==(const BufferedResponse&) const = default;
};

// One item of a streamed body: bytes as they arrived, or the error that ended the body
// (always the last item). The stream ends when the channel closes.
using EgressBodyItem = Result<std::string>;
inline constexpr std::size_t kEgressStreamCapacity = 64;
// A streamed body carries no status: only successful responses are streamed.
using EgressStream = StreamReceiver<EgressBodyItem>;

// A streamed request may still come back buffered (a non-2xx status always does).
using EgressResponse = std::variant<BufferedResponse, EgressStream>;

}  // namespace corvane::llm::egress
