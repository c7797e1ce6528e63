// The Markdown render worker: documents built from title, body and sections, byte counts,
// and the one refusal, run directly and through the execution service's parameter check.

#include "workers/doc_render_worker.h"

#include <gtest/gtest.h>

#include "workers/worker_params.h"

namespace corvane::workers {
namespace {

using json::Value;

TEST(DocRenderWorker, RendersTitleBodyAndSections) {
  const char* kNothing = "doc.markdown.render: nothing to render (title/body/sections empty)";
  const struct {
    const char* name;
    Value params;
    std::string markdown;  // empty: fails with the nothing-to-render message
  } rows[] = {
      {"the eight-line example",
       {{"title", "Report"}, {"body", "Intro"}, {"sections", Value::array({"Findings: all good", "plain note"})}},
       "# Report\n\nIntro\n\n## Findings\n\nall good\nplain note\n"},
      {"a heading alone", {{"sections", Value::array({"A:"})}}, "\n## A\n\n"},
      {"a colon alone", {{"sections", Value::array({":"})}}, ""},
      {"text after a leading colon", {{"sections", Value::array({":x"})}}, "x\n"},
      {"only the first colon splits", {{"sections", Value::array({"a: b: c"})}}, "\n## a\n\nb: c\n"},
      {"body trimmed of blank lines", {{"body", "\n\n  text  \n\n"}}, "text\n"},
      {"title trimmed", {{"title", "  T \t"}}, "# T\n\n"},
      {"elements that are not strings are passed over", {{"sections", Value::array({1, {{"a", "b"}}, "s"})}}, "s\n"},
      {"values of other types count as absent", {{"title", 3}, {"body", true}, {"sections", "x: y"}}, ""},
      {"no params", Value::object(), ""},
      {"params not an object", Value::array({"x"}), ""},
      {"a title of blanks", {{"title", "   "}}, ""},
      {"sections of blanks", {{"sections", Value::array({" ", " : "})}}, ""},
  };
  const DocRenderWorker worker;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WorkerCall call;
    call.params = row.params;
    const WorkerResult result = worker.run(call);
    EXPECT_TRUE(result.evidence.is_null());
    EXPECT_TRUE(result.artifacts.empty());
    if (row.markdown.empty()) {
      EXPECT_EQ(std::get<WorkerFailed>(result.status).message, kNothing);
      EXPECT_TRUE(result.output.is_null());
    } else {
      ASSERT_TRUE(std::holds_alternative<WorkerCompleted>(result.status));
      EXPECT_EQ(result.output, (Value{{"markdown", row.markdown}, {"bytes", row.markdown.size()}}));
    }
  }
}

TEST(DocRenderWorker, CountsBytesNotCharacters) {
  WorkerCall call;
  call.params = {{"title", "\u00dc"}};
  const WorkerResult result = DocRenderWorker().run(call);
  EXPECT_EQ(result.output["markdown"], "# \u00dc\n\n");
  EXPECT_EQ(result.output["bytes"], 6);
}

TEST(DocRenderWorker, ManifestAndParameterCheck) {
  const auto workers = doc_render_workers();
  ASSERT_EQ(workers.size(), 1u);
  const WorkerManifest& manifest = workers[0].manifest;
  EXPECT_EQ(manifest.worker_id.text(), "doc.markdown.render");
  EXPECT_EQ(manifest.capability_class, CapabilityClass::Compute);
  EXPECT_EQ(manifest.output.kind, OutputKind::Text);
  EXPECT_EQ(manifest.resource_profile, (ResourceProfile{.memory_ceiling_mb = 32, .cpu_weight = 1, .timeout_sec = 30}));
  EXPECT_EQ(manifest.usage.anti_patterns,
            (std::vector<std::string>{"never used as a shell", "does not write files — that is file.create"}));
  ASSERT_EQ(manifest.parameters.size(), 3u);
  for (const ParamSpec& spec : manifest.parameters) EXPECT_FALSE(spec.required || spec.scoped) << spec.name;
  EXPECT_NE(workers[0].impl, nullptr);
  // The check refuses what the worker would pass over.
  EXPECT_FALSE(validate_worker_params(manifest, {{"sections", Value::array({"a", 1})}}).has_value());
  EXPECT_TRUE(validate_worker_params(manifest, Value::object()).has_value());
}

}  // namespace
}  // namespace corvane::workers
