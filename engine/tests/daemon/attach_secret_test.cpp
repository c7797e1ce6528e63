// The attach secret's way from the engine to the daemon it starts: a pipe holding it alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "daemon/attach_secret.h"

namespace corvane::daemon {
namespace {

TEST(AttachSecret, EachIsNewAndReadsBackFromItsPipeOnce) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string secret = new_attach_secret();
    // 64 hexadecimal digits stand for 32 bytes.
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    seen.insert(secret);
    // One thread does both ends, so the pipe must hold the whole secret before anybody reads it.
    auto pipe = attach_secret_pipe(secret);
    ASSERT_TRUE(pipe);
    auto read = read_attach_secret(pipe->release());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, secret);
  }
  // A repeated secret would leave the set with fewer entries than the 20 rounds.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(AttachSecret, ADescriptorWithoutASecretIsRefused) {
  auto empty = attach_secret_pipe("");
  ASSERT_TRUE(empty);
  // The number is kept because the expected error message names the descriptor.
  const int fd = empty->release();
  auto read = read_attach_secret(fd);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "attach secret on descriptor " + std::to_string(fd) + ": it holds no secret");
}

}  // namespace
}  // namespace corvane::daemon
