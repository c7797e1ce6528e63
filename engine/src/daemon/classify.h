#pragma once
// One "classify" exchange with the local model daemon: the digest of a conversation goes out,
// the daemon's class and confidence come back. The exchange holds the engine's one daemon
// connection; a broken exchange (transport failure, an "error" reply or any other reply) drops
// the connection so the next user connects anew. Safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "daemon/protocol.h"

namespace corvane::daemon {

class DaemonHandle;

// The operation-mode classifier's system prompt, sent exactly (952 bytes): the engine's direct
// classifier and the daemon's engine ask with the same words.
extern const std::string_view kClassifierSystemPrompt;

struct ModeReplyOptions {
  // Whether a JSON "mode" of "investigate" (an older name) reads as "chat". The daemon's engine
  // does not take it; its reply then falls to the text search.
  bool investigate_alias = true;
};

// A JSON object's "mode" (trimmed, any ASCII case) when it names one of the seven modes;
// otherwise the first of "image", "video", "audio", "research", "goal", "coding", "chat" that
// the reply contains (any ASCII case); none when no name occurs. A static text.
std::optional<std::string_view> parse_mode_reply(std::string_view reply, ModeReplyOptions options = {});

// The daemon's "classified" answer. Ai errors: "daemon not reachable" (Unreachable) when no
// connection could be made, "daemon classify failed: {}" with the daemon's error message,
// "unexpected: {reply}" or the transport's cause.
Result<ClassifiedReply> daemon_classify(DaemonHandle& handle, std::string digest, std::stop_token stop = {});

}  // namespace corvane::daemon
