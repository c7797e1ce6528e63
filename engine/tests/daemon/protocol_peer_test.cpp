// An independent peer: /usr/bin/python3 reads the engine's frames with `struct` and `json`
// and writes them back in its own compact form; both sides must agree on every variant, byte
// for byte and value for value.

#include "daemon/protocol.h"

#include <gtest/gtest.h>

#include "daemon/protocol_samples.h"
#include "support/python_json.h"

namespace corvane::daemon {
namespace {

// The payloads of a run of frames.
std::vector<std::string> payloads_of(std::string_view frames) {
  std::vector<std::string> out;
  FrameBuffer buffer;
  buffer.append(frames);
  while (true) {
    auto payload = buffer.next_payload();
    if (!payload || !*payload) break;
    out.emplace_back(**payload);
    buffer.consume_frame();
  }
  return out;
}

TEST(DaemonProtocolPeer, PythonReadsAndWritesEveryVariantAsWeDo) {
  std::string frames;
  std::vector<std::string> ours;
  std::vector<Request> requests;
  std::vector<Response> responses;
  std::uint64_t id = 1;
  for (const auto& body : testing::sample_requests()) {
    requests.push_back(Request{id++, body});
    auto frame = request_frame(requests.back());
    ASSERT_TRUE(frame);
    frames += *frame;
    ours.push_back(encode_request(requests.back()));
  }
  for (const auto& body : testing::sample_responses()) {
    responses.push_back(Response{id++, body});
    auto frame = response_frame(responses.back());
    ASSERT_TRUE(frame);
    frames += *frame;
    ours.push_back(encode_response(responses.back()));
  }

  auto reframed = corvane::testing::python_reframe_daemon_frames(frames);
  ASSERT_TRUE(reframed) << reframed.error().message();
  auto theirs = payloads_of(*reframed);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(theirs[i], ours[i]) << "python wrote the value back differently";
    if (i < requests.size()) {
      auto read = decode_request(theirs[i]);
      ASSERT_TRUE(read) << theirs[i] << ": " << read.error().message();
      EXPECT_EQ(*read, requests[i]) << theirs[i];
    } else {
      auto read = decode_response(theirs[i]);
      ASSERT_TRUE(read) << theirs[i] << ": " << read.error().message();
      EXPECT_EQ(*read, responses[i - requests.size()]) << theirs[i];
    }
  }
}

}  // namespace
}  // namespace corvane::daemon
