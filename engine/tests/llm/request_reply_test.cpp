#include "llm/request_reply.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace corvane::llm {
namespace {

TEST(RequestReply, EveryWayOutEndsTheRequestOnce) {
  struct Case {
    const char* what;
    std::function<void(RequestReply&)> body;
    std::size_t chunks;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"finished", [](RequestReply& r) { r.send_text("a"); r.finish(); r.fail(EngineError::ai("late")); }, 2,
       std::nullopt},
      {"failed", [](RequestReply& r) { r.send_text("a"); r.fail(EngineError::ai("decode: x")); r.finish(); }, 1,
       "decode: x"},
      {"thrown", [](RequestReply& r) { r.send_text("a"); throw std::runtime_error("boom"); }, 1,
       "local generation failed: boom"},
      {"thrown something else", [](RequestReply&) { throw 7; }, 0, "local generation failed: unknown exception"},
      {"returned without ending", [](RequestReply& r) { r.send_text("a"); }, 1,
       "local generation ended without a reply"},
  };
  for (const auto& c : cases) {
    ReplyChannel channel(kModelStreamCapacity);
    {
      RequestReply reply(channel, "m");
      run_guarded(reply, [&] { c.body(reply); });
    }
    EXPECT_TRUE(channel.is_closed()) << c.what;
    std::size_t chunks = 0;
    std::size_t errors = 0;
    std::optional<std::string> error;
    while (auto item = channel.try_recv()) {
      if (*item) {
        ++chunks;
        EXPECT_EQ((*item)->model, "m");
      } else {
        ++errors;
        error = item->error().message();
      }
    }
    EXPECT_EQ(chunks, c.chunks) << c.what;
    EXPECT_EQ(errors, c.error ? 1u : 0u) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(reply_done_chunk("m"), (OllamaChatChunk{"m", std::nullopt, true, std::string("stop")}));
}

}  // namespace
}  // namespace corvane::llm
