#include "core/json.h"
#include "invocation/grant/param_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::invocation::grant {
namespace {

TEST(ParamSummary, KeysMarkerAndLimit) {
  EXPECT_EQ(summarize_param_keys({{"b", 1}, {"a", 2}}), "keys=[a,b]");
  EXPECT_EQ(summarize_param_keys({{"password", "plain"}}), "keys=[password]");
  EXPECT_EQ(summarize_param_keys("API_KEY=abc"), "keys=[] [secret-redacted]");
  EXPECT_EQ(summarize_param_keys(json::Value::array({"x", "sk-" + std::string(18, 'a')})), "keys=[] [secret-redacted]");
  EXPECT_EQ(summarize_param_keys(json::Value::array({"sk-" + std::string(17, 'a')})), "keys=[]");
  EXPECT_EQ(summarize_param_keys({{"k", {{"deep", "-----BEGIN OPENSSH PRIVATE KEY-----"}}}}), "keys=[k] [secret-redacted]");
  EXPECT_EQ(summarize_param_keys({{"k", "AKIA" + std::string(16, 'X')}}), "keys=[k] [secret-redacted]");

  // 6 + 505 one-byte characters, then a two-byte character straddling byte 512.
  std::string key = std::string(505, 'k') + "\xC3\xA9" + "zz";
  std::string summary = summarize_param_keys({{key, 1}});
  EXPECT_EQ(summary.size(), 511u);
  EXPECT_EQ(summary, "keys=[" + std::string(505, 'k'));
}

}  // namespace
}  // namespace corvane::invocation::grant
