#pragma once
// Where verdicts go that do not join an invocation's own verdict list: those of asynchronous
// evaluations, the gateway's metering verdict and a streamed reply's secret scan. A gateway
// starts with `DiscardVerdictSink`; the engine's served gateways get `JournalVerdictSink`.
// Sinks are shared and `record` is safe from any thread.

#include <string_view>

#include "invocation/records.h"

namespace corvane::invocation::journal {
class InvocationJournal;
}

namespace corvane::invocation::chain {

class VerdictSink {
 public:
  virtual ~VerdictSink() = default;
  // `invocation_id` is the "ivc_" id of the invocation the verdict concerns.
  virtual void record(std::string_view invocation_id, const Verdict& verdict) = 0;
  // False when `record` keeps nothing, so a caller need not build a verdict only for it.
  virtual bool keeps_verdicts() const { return true; }
};

class DiscardVerdictSink final : public VerdictSink {
 public:
  void record(std::string_view, const Verdict&) override {}
  bool keeps_verdicts() const override { return false; }
};

// Appends each verdict to the journal as a "verdict" event under the current trace context's
// thread and trace, or under "untracked" and no trace outside any chain (where the background
// evaluation worker runs). Borrows the journal, which must outlive the sink.
class JournalVerdictSink final : public VerdictSink {
 public:
  JournalVerdictSink();  // the process-wide journal
  explicit JournalVerdictSink(journal::InvocationJournal& journal) : journal_(journal) {}

  void record(std::string_view invocation_id, const Verdict& verdict) override;

 private:
  journal::InvocationJournal& journal_;
};

}  // namespace corvane::invocation::chain
