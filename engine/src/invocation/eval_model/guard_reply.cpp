/*
 * Prepares text for the guard and reads what comes back. Evaluators flatten the payload before the
 * call, then either parse the reply or, when none came, take the error text from
 * `guard_unavailable_error`.
 */
#include "invocation/eval_model/guard_reply.h"

#include <fmt/format.h>

#include "core/json.h"
#include "invocation/eval_model/guard_model.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"

namespace corvane::invocation::eval_model {

tl::expected<GuardReply, std::string> parse_guard_reply(std::string_view reply) {
  auto parsed = json::parse(trim_unicode(reply));
  if (!parsed) return tl::unexpected(fmt::format("malformed guard reply: {}", parsed.error().message()));
  const json::Value& value = *parsed;
  if (!value.is_object()) return tl::unexpected(std::string("malformed guard reply: no verdict"));
  auto verdict = value.find("verdict");
  // Only the type is checked; which words count is left to the evaluator.
  if (verdict == value.end() || !verdict->is_string()) {
    return tl::unexpected(std::string("malformed guard reply: no verdict"));
  }
  GuardReply read{verdict->get<std::string>(), {}};
  auto reason = value.find("reason");
  // The reason is optional: without a usable one the verdict still stands.
  if (reason != value.end() && reason->is_string()) {
    read.reason = std::string(utf8_prefix(reason->get_ref<const std::string&>(), kReasonLimit));
  }
  return read;
}

void flatten_json_text(const json::Value& value, std::string& text) {
  if (value.is_string()) {
    // The separator goes in only after earlier text, so {"a": "x", "b": ["y", 3]} gives "x\ny"
    // with no line feed at either end.
    if (!text.empty()) text.push_back('\n');
    text += value.get_ref<const std::string&>();
  } else if (value.is_array() || value.is_object()) {
    for (const auto& element : value) flatten_json_text(element, text);
  }
}

std::string guard_unavailable_error() {
  if (guard_model_file_present()) return "guardrail unavailable";
  return "guardrail model not installed \u2014 run 'corvane pull <role>'";
}

}  // namespace corvane::invocation::eval_model
