/*
 * Checks the JSON details built for review, loop and worker feeds, and then where the producers
 * file them. The detail builders are compared as compact text, which fixes key names, key order
 * and number format together. The producers write to a journal shared by the process, so the exact
 * entry counts depend on no other test using the same thread ids.
 */
#include "invocation/journal/journal_feeds.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "invocation/journal/invocation_journal.h"
#include "invocation/trace.h"

namespace corvane::invocation::journal {
namespace {

TEST(JournalFeeds, ReviewScoreIsTheWidenedFloatOrNull) {
  // 0.8 has no exact float form, so widening it to double shows 0.800000011920929.
  EXPECT_EQ(json::to_compact(review_feed_detail(true, "ok", 0.8F)),
            R"({"guidance":"ok","score":0.800000011920929,"verdict":"accept"})");
  // JSON has no notation for NaN or infinity, so both become null while the key stays.
  EXPECT_EQ(json::to_compact(review_feed_detail(false, "more", std::numeric_limits<float>::quiet_NaN())),
            R"({"guidance":"more","score":null,"verdict":"revise"})");
  EXPECT_TRUE(review_feed_detail(false, "", std::numeric_limits<float>::infinity())["score"].is_null());
}

TEST(JournalFeeds, LoopSummaryKeys) {
  EXPECT_EQ(json::to_compact(loop_feed_detail("react", "auto", 3, 7, 1, "done", "green")),
            R"({"band":"green","compactions":1,"mode":"auto","strategy":"react","terminal":"done","toolCalls":7,"turns":3})");
}

TEST(JournalFeeds, WorkerRecordOmitsEmptyReasonAndNullsMissingClass) {
  // With no capability class set the key is still written, as null, whereas an empty reason leaves
  // its key out.
  WorkerJournalRecord record;
  record.seq = 9;
  record.kind = "outcome";
  record.invocation_id = "ivc_1";
  record.worker_id = "fs.read";
  record.zone = "sandbox";
  record.grant_ref = "tg_1";
  record.status = "ok";
  record.param_keys = {"path"};
  record.mem_peak_mb = 12;
  record.cpu_ms = 30;
  record.wall_ms = 40;
  record.caller_node_id = "node-a";
  EXPECT_EQ(json::to_compact(worker_feed_detail(record)),
            R"({"callerNodeId":"node-a","capabilityClass":null,"consumed":{"cpuMs":30,"memPeakMb":12,"wallMs":40},)"
            R"("grantRef":"tg_1","invocationId":"ivc_1","kind":"outcome","paramKeys":["path"],"seq":9,)"
            R"("status":"ok","workerId":"fs.read","zone":"sandbox"})");
  record.capability_class = "Read";
  record.reason = "denied by grant";
  auto detail = worker_feed_detail(record);
  EXPECT_EQ(detail["capabilityClass"], "Read");
  EXPECT_EQ(detail["reason"], "denied by grant");
}

TEST(JournalFeeds, ProducersFileUnderTheRightThreadAndTrace) {
  journal_record_review_verdict("t-review", true, "fine", 1.0F);
  journal_record_loop_summary("t-review", "react", "auto", 1, 2, 0, "done", "green");
  WorkerJournalRecord record;
  record.kind = "denial";
  // Called outside any trace context, so the entry goes to the thread "untracked" without a trace
  // id.
  journal_record_worker_invocation(record);
  // The same record inside a context takes both its thread and its trace id from there; the record
  // itself names neither.
  with_trace_context(TraceContext{"trc_7", std::nullopt, "t-work"}, [&] { journal_record_worker_invocation(record); });

  auto review = journal_thread_entries("t-review");
  ASSERT_EQ(review.size(), 2u);
  EXPECT_EQ(std::get<FeedEvent>(review[0].event).source, FeedSource::Review);
  EXPECT_EQ(std::get<FeedEvent>(review[1].event).source, FeedSource::Loop);
  // The review and loop producers are given the thread id directly, and with no context open there
  // is no trace id.
  EXPECT_EQ(review[0].trace_id, std::nullopt);

  auto untracked = journal_thread_entries("untracked");
  ASSERT_EQ(untracked.size(), 1u);
  EXPECT_EQ(untracked[0].trace_id, std::nullopt);
  auto traced = journal_thread_entries("t-work");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].trace_id, "trc_7");
  EXPECT_EQ(std::get<FeedEvent>(traced[0].event).source, FeedSource::Wes);
}

}  // namespace
}  // namespace corvane::invocation::journal
