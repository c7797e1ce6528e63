// The model-call trace blocks: their text, and a registered secret redacted before writing.

#include <gtest/gtest.h>

#include "link/link_fakes.h"
#include "llm/model_call_trace.h"
#include "secrets/session_scope.h"

namespace corvane::llm {
namespace {

TEST(ModelCallTrace, StartAndEndBlocks) {
  const std::vector<TraceMessageSummary> messages = {{"user", "caf\xc3\xa9", 1}, {"assistant", "", 0}};
  EXPECT_EQ(model_call_start_block("reviewer", "cloud", "llama3", "on-device", std::string(1200, 's'), messages),
            "\u25b6 START purpose=reviewer provider=cloud model=llama3 base_url=on-device\n"
            "  system_prompt: [non-surfaced \u2014 1200 chars]\n"
            "  messages (2):\n"
            "    [0] role=user content_chars=5 attachments=1\n"
            "      caf\xc3\xa9\n"
            "    [1] role=assistant content_chars=0 attachments=0\n"
            "      <empty>\n");
  EXPECT_EQ(model_call_start_block("p", "embedded", "m", "on-device", std::nullopt, {}),
            "\u25b6 START purpose=p provider=embedded model=m base_url=on-device\n"
            "  system_prompt: <none>\n"
            "  messages (0):\n");
  ModelCallTrace trace{"p", "embedded", "m", {}};
  EXPECT_EQ(model_call_end_block(trace, 12, "one\ntwo\n", true),
            "\u25c0 END   purpose=p provider=embedded model=m elapsed_ms=12 ok=true response_chars=8\n"
            "  response (8 chars):\n"
            "    one\n"
            "    two\n");
}

TEST(ModelCallTrace, RegisteredSecretsNeverReachTheTrace) {
  secrets::register_scoped_secret("catalog:Remote", "sk-trace-secret-0123456789");
  link::testing::TraceCapture capture;
  const std::vector<TraceMessageSummary> messages = {{"user", "key is sk-trace-secret-0123456789", 0}};
  ModelCallTrace trace = trace_model_call_start("agent", "cloud", "m", "on-device", std::nullopt, messages);
  trace_model_call_end(std::move(trace), "echo sk-trace-secret-0123456789", true);
  std::string text = capture.text();
  EXPECT_NE(text.find("[corvane_trace::ai.model] \u25b6 START purpose=agent"), std::string::npos) << text;
  EXPECT_NE(text.find("\u25c0 END   purpose=agent"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-trace-secret"), std::string::npos) << text;
  EXPECT_NE(text.find("[secret-redacted:catalog:Remote]"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::llm
