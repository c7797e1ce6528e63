#include "link/frame_seal.h"

#include "core/json.h"
#include "link/wire_codec.h"

namespace corvane::link {

std::string_view frame_seal_error_text(FrameSealError error) {
  switch (error) {
    case FrameSealError::SealFailed:
      return "frame could not be sealed to the recipient key";
    case FrameSealError::EncodeFailed:
      return "sealed envelope could not be encoded";
  }
  return "frame could not be sealed to the recipient key";
}

SealedFrame sealed_envelope_to_bytes(const crypto::Envelope& envelope) {
  std::string bytes = crypto::serialize_seal_envelope(envelope);
  if (bytes.empty()) return tl::unexpected(FrameSealError::EncodeFailed);
  return bytes;
}

namespace {

SealedFrame to_bytes(const crypto::SealResult<crypto::Envelope>& sealed) {
  if (!sealed) return tl::unexpected(FrameSealError::SealFailed);
  return sealed_envelope_to_bytes(*sealed);
}

}  // namespace

SealedFrame seal_frame_end_to_end(std::string_view engine_secret, std::string_view browser_key,
                                  std::string_view thread_id, const ReplyFrame& frame) {
  return to_bytes(crypto::seal_envelope_with_aad(engine_secret, browser_key, encode_reply_frame(frame), thread_id));
}

SealedFrame seal_frame_with_link_key(std::string_view link_key, const ReplyFrame& frame) {
  return to_bytes(crypto::seal_envelope_with_link_key(link_key, encode_reply_frame(frame)));
}

SealedFrame seal_frame_for_session(std::string_view engine_secret, std::string_view broker_key,
                                   const ReplyFrame& frame) {
  std::string encoded = encode_reply_frame(frame);
  if (broker_key.empty()) return encoded;
  return to_bytes(crypto::seal_envelope_from_key(engine_secret, broker_key, encoded));
}

SealedFrame seal_reply_frame(const FrameSealing& sealing, const ReplyFrame& frame) {
  if (sealing.end_to_end) {
    return seal_frame_end_to_end(sealing.engine_secret, sealing.browser_key, sealing.thread_id, frame);
  }
  if (!sealing.link_key.empty()) return seal_frame_with_link_key(sealing.link_key.view(), frame);
  return seal_frame_for_session(sealing.engine_secret, sealing.broker_key, frame);
}

std::optional<crypto::Envelope> parse_seal_envelope(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return std::nullopt;
  if (value->is_array()) {
    if (value->size() != 5) return std::nullopt;
    const json::Value& items = *value;
    json::Value object = {{"alg", items[0]}, {"v", items[1]}, {"epk", items[2]}, {"n", items[3]}, {"ct", items[4]}};
    auto envelope = crypto::deserialize_seal_envelope(json::to_compact(object));
    return envelope ? std::optional(std::move(*envelope)) : std::nullopt;
  }
  auto envelope = crypto::deserialize_seal_envelope(bytes);
  return envelope ? std::optional(std::move(*envelope)) : std::nullopt;
}

std::optional<std::string> open_link_payload(std::string_view engine_secret, std::string_view broker_key,
                                             std::string_view link_key, std::string_view sealed) {
  auto envelope = parse_seal_envelope(sealed);
  if (!envelope) {
    // Plain protobuf is accepted only on a connection that has no key at all.
    if (link_key.empty() && broker_key.empty()) return std::string(sealed);
    return std::nullopt;
  }
  if (!link_key.empty()) {
    auto opened = crypto::open_envelope_with_link_key(link_key, *envelope);
    return opened ? std::optional(std::move(*opened)) : std::nullopt;
  }
  // Without a link key only the broker may have sealed it: its sender key must be the pin.
  if (envelope->epk != broker_key) return std::nullopt;
  auto opened = crypto::open_sealed_envelope(engine_secret, *envelope);
  return opened ? std::optional(std::move(*opened)) : std::nullopt;
}

std::optional<Control> open_control(std::string_view engine_secret, std::string_view broker_key,
                                    std::string_view link_key, std::string_view sealed) {
  auto plaintext = open_link_payload(engine_secret, broker_key, link_key, sealed);
  if (!plaintext) return std::nullopt;
  auto control = decode_control(*plaintext);
  if (!control) return std::nullopt;
  return std::move(*control);
}

}  // namespace corvane::link
