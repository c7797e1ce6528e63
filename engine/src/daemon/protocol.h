#pragma once
// The local model daemon protocol, written once for both sides: the engine writes requests
// and reads responses, the daemon reads requests and writes responses, through these same
// functions. A `Request` {id, body} goes to the daemon, a `Response` {id, body} comes back;
// bodies are internally tagged JSON objects ("method" in a request, "kind" in a response),
// written compactly, tag first, every field in declared order (absent values as null, empty
// lists as []).
//
// Readers take keys in any order, skip unknown keys, refuse repeated and missing required
// keys and integers outside their width, accept the array forms of records and bodies, and
// refuse nesting of kMaxWireDepth levels and anything but white space after the value. Their
// faults are Serialization errors: "missing field `id` at line 1 column 30", "unknown variant
// `x`, expected one of `attached`, …", "invalid type: …", "invalid value: …".
//
// Plain values; the functions are pure and safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "daemon/frame.h"
#include "daemon/request_bodies.h"
#include "daemon/response_bodies.h"

namespace corvane::daemon {

struct Request {
  std::uint64_t id = 0;
  ReqBody body;

  bool operator==(const Request&) const = default;
};

// `id` is the request's, or 0 for a frame the daemon pushes on its own ("hitl_decision").
struct Response {
  std::uint64_t id = 0;
  RespBody body;

  bool operator==(const Response&) const = default;
};

// The compact JSON payloads.
std::string encode_request(const Request& request);
std::string encode_response(const Response& response);

// Whole frames (length prefix and payload), built in one buffer; "frame too large: {} bytes".
Result<std::string> request_frame(const Request& request);

// A request's body written before the request has its id: a caller builds the body (the whole
// conversation, for an inference) before it takes the daemon connection, and only the frame
// around it is made while the connection is held. The frame is the one `request_frame` builds.
struct EncodedRequestBody {
  std::string json;
};
EncodedRequestBody encode_request_body(const ReqBody& body);
Result<std::string> request_frame(std::uint64_t id, const EncodedRequestBody& body);
Result<std::string> response_frame(const Response& response);

// One payload: one JSON envelope, then only white space.
Result<Request> decode_request(std::string_view payload);
Result<Response> decode_response(std::string_view payload);

}  // namespace corvane::daemon
