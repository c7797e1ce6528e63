#pragma once
// Sealing outbound reply frames and opening inbound payloads of the broker call.
//
// Outbound, the encoded `ReplyFrame` is sealed with the first key that applies: end to end
// to the browser's key (turn frames only, the thread id bound as additional data), else the
// connection's link key, else from the engine's static key to the broker key; with no key at
// all the encoded frame travels as it is. The result is the compact JSON text of the sealed
// envelope, ready for `Envelope::sealed`. A frame that cannot be sealed is never sent in the
// clear: the caller gets a `FrameSealError` and drops it.
//
// Inbound, a payload is opened with the link key when the connection has one, else with the
// engine's static secret when the envelope's sender key is exactly the broker key; bytes that
// are not a sealed envelope are taken as plain protobuf only while the connection has no key.
//
// Every function is pure over its arguments (and the random source) and safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "crypto/seal.h"
#include "crypto/secret_bytes.h"
#include "link/messages.h"

namespace corvane::link {

enum class FrameSealError {
  SealFailed,    // "frame could not be sealed to the recipient key"
  EncodeFailed,  // "sealed envelope could not be encoded"
};

std::string_view frame_seal_error_text(FrameSealError error);

using SealedFrame = tl::expected<std::string, FrameSealError>;

// How one producer seals its frames. `end_to_end` is set only for the frames of a turn whose
// browser key is usable; `browser_key` and `thread_id` matter only then.
struct FrameSealing {
  std::string engine_secret;  // the engine's static X25519 secret, base64 text
  std::string broker_key;     // may be empty
  crypto::SecretBytes link_key;
  bool end_to_end = false;
  std::string browser_key;
  std::string thread_id;
};

// The outbound rule above, applied to one frame.
SealedFrame seal_reply_frame(const FrameSealing& sealing, const ReplyFrame& frame);

// The single steps of that rule.
SealedFrame seal_frame_end_to_end(std::string_view engine_secret, std::string_view browser_key,
                                  std::string_view thread_id, const ReplyFrame& frame);
SealedFrame seal_frame_with_link_key(std::string_view link_key, const ReplyFrame& frame);
// The encoded frame itself when `broker_key` is empty.
SealedFrame seal_frame_for_session(std::string_view engine_secret, std::string_view broker_key,
                                   const ReplyFrame& frame);
SealedFrame sealed_envelope_to_bytes(const crypto::Envelope& envelope);

// A sealed envelope written as a JSON object, or as an array of alg, v, epk, n, ct (blanks
// around it allowed); none for anything else.
std::optional<crypto::Envelope> parse_seal_envelope(std::string_view bytes);

// The plaintext of an inbound `sealed`, or none when it cannot be opened under the rule above.
std::optional<std::string> open_link_payload(std::string_view engine_secret, std::string_view broker_key,
                                             std::string_view link_key, std::string_view sealed);

// `open_link_payload`, then decoded as a `Control`.
std::optional<Control> open_control(std::string_view engine_secret, std::string_view broker_key,
                                    std::string_view link_key, std::string_view sealed);

}  // namespace corvane::link
