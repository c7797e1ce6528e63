/*
 * Turns a model's reply into an operation mode, and separately runs one classify exchange with the
 * daemon. The parser tries the reply as JSON first and falls back to searching its text. The
 * exchange keeps the handle's slot from connecting until it returns, so no other caller's frames
 * come between its write and its read.
 */
#include "daemon/classify.h"

#include <variant>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "daemon/daemon_handle.h"

namespace corvane::daemon {

// The seven mode names here must stay the same as those in kReplyOrder, since a reply that uses
// any other word is not recognised.
const std::string_view kClassifierSystemPrompt =
    "You are an operation-mode classifier for an AI agent. Read the conversation and classify the user's LATEST "
    "request into exactly one mode:\n"
    "- chat: conversation, concepts, opinions, general Q&A, or exploring/explaining a codebase — no changes.\n"
    "- coding: a concrete change to existing code (fix, implement, refactor, edit, rename, add a feature).\n"
    "- goal: a large multi-step objective — build/scaffold/migrate/deploy a whole project or system end-to-end. "
    "goal is the umbrella: any request that needs several steps (possibly mixing images, audio, video, research, "
    "and code) is a goal.\n"
    "- image: generate an image / picture / illustration / diagram / logo.\n"
    "- video: generate a video / animation / clip.\n"
    "- audio: generate audio / speech / a voiceover / text-to-speech.\n"
    "- research: research a topic on the web — look it up, find the latest, deep-dive.\n"
    "Reply with ONLY a JSON object: {\"mode\":\"chat|coding|goal|image|video|audio|research\"} and nothing else.";

namespace {

// The order in which a free-text reply is searched for a mode name.
constexpr std::string_view kReplyOrder[] = {"image", "video", "audio", "research", "goal", "coding", "chat"};

// Needs the whole word to match after trimming and lower-casing: " Image " gives "image", but
// "image." gives none. The returned view points at a literal, so it outlives the reply.
std::optional<std::string_view> mode_named(std::string_view word, const ModeReplyOptions& options) {
  const std::string lower = to_lower_ascii(trim_unicode(word));
  for (auto name : kReplyOrder) {
    if (lower == name) return name;
  }
  if (options.investigate_alias && lower == "investigate") return "chat";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> parse_mode_reply(std::string_view reply, ModeReplyOptions options) {
  if (auto parsed = json::parse(trim_unicode(reply)); parsed && parsed->is_object()) {
    const json::Value* mode = json::member(*parsed, "mode");
    if (mode && mode->is_string()) {
      if (auto name = mode_named(mode->get_ref<const std::string&>(), options)) return name;
    }
  }
  // Also reached when the JSON names no known mode, so {"mode":"Image."} still gives "image" here.
  // List order decides, not position in the text: "a goal with an image" gives "image".
  const std::string lower = to_lower_ascii(reply);
  for (auto name : kReplyOrder) {
    if (lower.find(name) != std::string::npos) return name;
  }
  return std::nullopt;
}

Result<ClassifiedReply> daemon_classify(DaemonHandle& handle, std::string digest, std::stop_token stop) {
  auto slot = handle.ensure_daemon_connected(stop);
  if (!slot) return fail(EngineError::ai("daemon classify failed: cancelled").with(EngineError::Cause::Cancelled));
  if (!slot->has_connection()) return fail(EngineError::ai("daemon not reachable").with(EngineError::Cause::Unreachable));
  // For failures that leave the connection unusable or out of step: the slot is marked before the
  // error is returned, while this caller still holds it.
  auto broken = [&](std::string_view cause) -> Result<ClassifiedReply> {
    slot->mark_daemon_unreachable();
    return fail(EngineError::ai(fmt::format("daemon classify failed: {}", cause)));
  };
  if (auto written = slot->write(Request{slot->next_request_id(), ClassifyRequest{std::move(digest)}}, stop); !written) {
    return broken(written.error().message);
  }
  auto response = slot->read(stop);
  if (!response) return broken(response.error().message);
  if (auto* classified = std::get_if<ClassifiedReply>(&response->body)) return std::move(*classified);
  // An error answer ends only this exchange: the connection stays in step.
  if (auto* error = std::get_if<ErrorReply>(&response->body)) {
    return fail(EngineError::ai(fmt::format("daemon classify failed: {}", error->message)));
  }
  // A reply of another kind means the two sides no longer agree on the exchange, so it is treated
  // like a transport failure.
  return broken(fmt::format("unexpected: {}", render_response(response->body)));
}

}  // namespace corvane::daemon
