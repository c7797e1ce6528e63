#pragma once
// The model-call trace: when trace output is on, every traced model call leaves a START
// block (what was sent; the system text only by its length) and, when it succeeded, an END
// block (elapsed time and what came back) under `corvane_trace::ai.model`. Each block is one
// `write_trace_line` call, so blocks of concurrent calls never interleave. Registered session
// secrets are redacted from both blocks before they are written.
//
// Shared by the model target's role streams and the agent loop. Tracing never fails a call;
// with tracing off nothing is built but the start instant. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "threads/thread_records.h"

namespace corvane::llm {

inline constexpr std::string_view kModelCallTraceTarget = "corvane_trace::ai.model";

// What the start of a call hands its end. Built whether or not tracing is on.
struct ModelCallTrace {
  std::string purpose;
  std::string provider;
  std::string model;
  std::chrono::steady_clock::time_point started;
};

// Views into the messages of a call: they are only read while its start is traced, and most
// calls trace nothing, so no text is copied for them.
struct TraceMessageSummary {
  std::string_view role;
  std::string_view content;
  std::size_t attachments = 0;
};

std::vector<TraceMessageSummary> trace_message_summaries(std::span<const threads::ChatMessage> messages);

// Appends each line of `text` behind `indent` (an empty text as "<empty>"); the final line
// feed makes no extra line.
void append_indented(std::string& out, std::string_view text, std::string_view indent);

// The two blocks as written (lengths are UTF-8 byte counts), without redaction.
std::string model_call_start_block(std::string_view purpose, std::string_view provider, std::string_view model,
                                   std::string_view base_url, const std::optional<std::string>& system,
                                   std::span<const TraceMessageSummary> messages);
std::string model_call_end_block(const ModelCallTrace& trace, std::uint64_t elapsed_ms, std::string_view response,
                                 bool ok);

ModelCallTrace trace_model_call_start(std::string_view purpose, std::string_view provider, std::string_view model,
                                      std::string_view base_url, const std::optional<std::string>& system,
                                      std::span<const TraceMessageSummary> messages);
void trace_model_call_end(ModelCallTrace trace, std::string_view response, bool ok);

}  // namespace corvane::llm
