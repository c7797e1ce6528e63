#include "invocation/chain/verdict_sink.h"

#include "invocation/journal/invocation_journal.h"
#include "invocation/trace.h"

namespace corvane::invocation::chain {

JournalVerdictSink::JournalVerdictSink() : journal_(journal::invocation_journal()) {}

void JournalVerdictSink::record(std::string_view invocation_id, const Verdict& verdict) {
  auto context = current_trace_context();
  std::string thread_id(journal::kUntrackedThread);
  std::optional<std::string> trace_id;
  if (context) {
    // Inside a chain without a thread the verdict still belongs to no known thread.
    if (context->thread_id) thread_id = *context->thread_id;
    trace_id = context->trace_id;
  }
  journal_.append(thread_id, std::move(trace_id), VerdictEvent{std::string(invocation_id), verdict});
}

}  // namespace corvane::invocation::chain
