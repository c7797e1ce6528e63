/*
 * Builds readable text blocks for the start and end of a model call and writes them to the trace.
 * trace_model_call_start returns a ModelCallTrace that the caller keeps and gives to
 * trace_model_call_end, which takes the elapsed time from it. Both build their block with a pure
 * function and pass it to write_redacted_block, the one place here that writes. Each end checks
 * trace_enabled for itself.
 */
#include "llm/model_call_trace.h"

#include <fmt/format.h>

#include "core/seams.h"
#include "core/trace_line.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::llm {
namespace {

// Session secrets redacted before the block leaves; a list that cannot be read (a broken
// scope) withholds the block rather than risk writing a secret.
void write_redacted_block(std::string block) {
  auto secrets = secrets::current_scope_secrets();
  if (!secrets) return;
  // Runs on the finished block, so it covers the header fields such as base_url as well as the
  // message texts.
  if (!(*secrets)->empty()) secrets::redact_secrets_in_text(*secrets::secret_matcher_for(*secrets), block);
  write_trace_line(kModelCallTraceTarget, block);
}

}  // namespace

std::vector<TraceMessageSummary> trace_message_summaries(std::span<const threads::ChatMessage> messages) {
  std::vector<TraceMessageSummary> out;
  out.reserve(messages.size());
  // The role and content become views, so the messages must outlive the returned summaries; the
  // attachments are reduced to their count.
  for (const auto& message : messages) out.push_back({message.role, message.content, message.attachments.size()});
  return out;
}

void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  if (text.empty()) {
    fmt::format_to(std::back_inserter(out), "{}<empty>\n", indent);
    return;
  }
  // Blank lines inside the text are kept: "a\n\nb\n" gives three lines, the middle one holding
  // just the indent. The loop ends there because nothing is left after the last line feed.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    fmt::format_to(std::back_inserter(out), "{}{}\n", indent, line);
    // Without a line feed the rest of the text was the last line, and end + 1 would wrap to 0 and
    // remove nothing.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::string model_call_start_block(std::string_view purpose, std::string_view provider, std::string_view model,
                                   std::string_view base_url, const std::optional<std::string>& system,
                                   std::span<const TraceMessageSummary> messages) {
  std::string out = fmt::format("\u25b6 START purpose={} provider={} model={} base_url={}\n", purpose, provider, model,
                                base_url);
  if (system) {
    // The length is written in place of the prompt, while message contents below are written in
    // full.
    fmt::format_to(std::back_inserter(out), "  system_prompt: [non-surfaced \u2014 {} chars]\n", system->size());
  } else {
    out += "  system_prompt: <none>\n";
  }
  fmt::format_to(std::back_inserter(out), "  messages ({}):\n", messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    fmt::format_to(std::back_inserter(out), "    [{}] role={} content_chars={} attachments={}\n", i, message.role,
                   message.content.size(), message.attachments);
    append_indented(out, message.content, "      ");
  }
  return out;
}

std::string model_call_end_block(const ModelCallTrace& trace, std::uint64_t elapsed_ms, std::string_view response,
                                 bool ok) {
  std::string out = fmt::format(
      "\u25c0 END   purpose={} provider={} model={} elapsed_ms={} ok={} response_chars={}\n  response ({} chars):\n",
      trace.purpose, trace.provider, trace.model, elapsed_ms, ok, response.size(), response.size());
  append_indented(out, response, "    ");
  return out;
}

ModelCallTrace trace_model_call_start(std::string_view purpose, std::string_view provider, std::string_view model,
                                      std::string_view base_url, const std::optional<std::string>& system,
                                      std::span<const TraceMessageSummary> messages) {
  // Built before the switch is tested, since the caller needs a start instant to hand over even
  // when no START block is written.
  ModelCallTrace trace{std::string(purpose), std::string(provider), std::string(model), monotonic_now()};
  if (trace_enabled()) write_redacted_block(model_call_start_block(purpose, provider, model, base_url, system, messages));
  return trace;
}

void trace_model_call_end(ModelCallTrace trace, std::string_view response, bool ok) {
  if (!trace_enabled()) return;
  auto now = monotonic_now();
  // A clock reading before the start counts as 0 ms; the negative difference would otherwise
  // become a huge unsigned number.
  std::uint64_t elapsed =
      now < trace.started
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - trace.started).count());
  write_redacted_block(model_call_end_block(trace, elapsed, response, ok));
}

}  // namespace corvane::llm
