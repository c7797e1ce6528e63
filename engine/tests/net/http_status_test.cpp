/*
 * Checks that http_status_text puts the number before its phrase and keeps the number when the
 * code has no phrase, so 599 and even 0 are followed by "<unknown status code>".
 */
#include "net/http_status.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

TEST(HttpStatus, ReasonPhrases) {
  const std::vector<std::pair<int, std::string>> rows = {
      {200, "200 OK"},           {302, "302 Found"},
      {404, "404 Not Found"},    {418, "418 I'm a teapot"},
      {502, "502 Bad Gateway"},  {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"}, {0, "0 <unknown status code>"},
      {511, "511 Network Authentication Required"}, {100, "100 Continue"},
  };
  for (const auto& [status, text] : rows) EXPECT_EQ(http_status_text(status), text);
}

}  // namespace
}  // namespace corvane::net
