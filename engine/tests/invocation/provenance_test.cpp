/*
 * Pins how provenance tags move between text, JSON and Provenance values, and how a host is taken
 * out of a URL. Tags are parsed singly, then read from lists in two ways: a lenient reader drops
 * entries it can't read, while a strict one turns a bad entry into an error. Attaching writes tags
 * under the same `provenance` key that the lenient reader looks in. The URL table is independent
 * of the tag cases.
 */
#include "invocation/provenance.h"

#include <gtest/gtest.h>

#include "research/url_host.h"

namespace corvane::invocation::targets {
namespace {

using research::url_host;

TEST(ProvenanceTest, ParsesOnlyExactTagsAndFormatsThemBack) {
  // The split is at the first colon, so `mcp:a:b` has the value `a:b`, and spaces after the colon
  // belong to the value. Each row must also format back to the same text.
  const std::pair<std::string_view, Provenance> tags[] = {
      {"user", Provenance::user()},
      {"config", Provenance::config()},
      {"mcp:fs", Provenance::mcp("fs")},
      {"mcp:a:b", Provenance::mcp("a:b")},
      {"cell:c1", Provenance::cell("c1")},
      {"search: word", Provenance::search(" word")},
      {"model:role:chat", Provenance::model("role:chat")},
      {"connector:gh", Provenance::connector("gh")},
      {"device:cam", Provenance::device("cam")},
  };
  for (const auto& [text, tag] : tags) {
    EXPECT_EQ(parse_provenance(text), tag) << text;
    EXPECT_EQ(format_provenance(tag), text);
  }
  // Kinds that take a value need a non-empty one, while `user` and `config` refuse any suffix.
  // Case and leading spaces count, so nothing is normalised before matching.
  for (std::string_view bad : {"mcp:", "mcp", "search:", "user:x", "config:x", "MCP:fs", "User", " mcp:fs", "web:x", "", ":x"}) {
    EXPECT_FALSE(parse_provenance(bad)) << '"' << bad << '"';
  }
}

TEST(ProvenanceTest, LenientListReadingKeepsOrderAndDuplicates) {
  auto value = json::parse(R"({"provenance":["user",7,"unknown","cell:c","cell:c"],"other":1})");
  ASSERT_TRUE(value);
  EXPECT_EQ(parse_provenance_list(*value),
            (std::vector<Provenance>{Provenance::user(), Provenance::cell("c"), Provenance::cell("c")}));
  // Tags are found only in an array under the `provenance` key of an object. A bare array, a plain
  // string under the key and a null all give an empty list, not an error.
  for (const json::Value& empty : {json::Value::array({"user"}), json::Value("user"), json::Value{{"provenance", "user"}},
                                   json::Value::object(), json::Value()}) {
    EXPECT_TRUE(parse_provenance_list(empty).empty()) << json::to_compact(empty);
  }
}

TEST(ProvenanceTest, AttachReplacesTheListAndOnlyWhenThereIsOne) {
  json::Value null_value;
  attach_provenance(null_value, {Provenance::mcp("fs")});
  EXPECT_EQ(json::to_compact(null_value), R"({"provenance":["mcp:fs"]})");

  // A value that isn't an object can't hold the key, so it is replaced by a new object and its old
  // text is lost.
  json::Value text = "kept?";
  attach_provenance(text, {Provenance::mcp("fs")});
  EXPECT_EQ(json::to_compact(text), R"({"provenance":["mcp:fs"]})");

  json::Value untouched = "kept";
  // With no tags to attach, the value must keep its type, so the string is not turned into an
  // object.
  attach_provenance(untouched, {});
  EXPECT_EQ(untouched, "kept");

  // The old list is overwritten, not merged: `user` is gone, while the unrelated `text` key stays.
  json::Value object = {{"provenance", {"user"}}, {"text", "hi"}};
  attach_provenance(object, {Provenance::config()});
  EXPECT_EQ(json::to_compact(object), R"({"provenance":["config"],"text":"hi"})");
}

TEST(ProvenanceTest, StrictArrayReading) {
  auto ok = read_provenance_array(json::Value::array({"user", "search:docs"}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_TRUE(read_provenance_array(json::Value::array())->empty());

  // One unreadable tag fails the whole array, even after a good one, and the message quotes the
  // offending text.
  auto bad_tag = read_provenance_array(json::Value::array({"user", "whatever"}));
  ASSERT_FALSE(bad_tag);
  EXPECT_EQ(bad_tag.error().message(), "bad provenance tag: whatever");
  auto bad_type = read_provenance_array(json::Value::array({"user", 3}));
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().message(), "invalid type: integer `3`, expected a string");
  EXPECT_FALSE(read_provenance_array(json::Value("user")));
}

TEST(UrlHostTest, HostsAsTheUrlStandardSerialisesThem) {
  // Number hosts become dotted IPv4: 3232235521 is 192·2^24 + 168·2^16 + 1, hence 192.168.0.1.
  // IPv6 shortens its longest run of zeros, so `1:0:0:2:0:0:0:3` becomes `1:0:0:2::3`. Non-web
  // schemes such as `foo` keep the host's case and percent-encode other bytes instead of using
  // punycode. A missing or empty host gives nullopt, as does a port above 65535.
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"https://Example.COM:8443/path?q=1#f", "example.com"},
      {"HTTP://user:pw@Sub.Example.org./x", "sub.example.org."},
      {" \thttps://example.com/\n", "example.com"},
      {"http:\\\\example.com\\x", "example.com"},
      {"https:example.com", "example.com"},
      {"ws://localhost:8080", "localhost"},
      {"https://b\u00fccher.de/", "xn--bcher-kva.de"},
      {"https://B\u00dcCHER.DE", "xn--bcher-kva.de"},
      {"http://fa\u00df.de", "xn--fa-hia.de"},
      {"https://%65xample.com", "example.com"},
      {"https://[2001:DB8:0:0:0:0:0:1]:443/", "[2001:db8::1]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"http://[::]", "[::]"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://3232235521", "192.168.0.1"},
      {"file://server/share", "server"},
      {"foo://Host.Name:99/x", "Host.Name"},
      {"foo://[::1]/x", "[::1]"},
      {"data:text/plain,hi", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"example.com/path", std::nullopt},
      {"localhost:8080", std::nullopt},
      {"just some free text", std::nullopt},
      {"", std::nullopt},
      {"http://", std::nullopt},
      {"http://user@", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com%2Fevil", std::nullopt},
      {"https://example.com:port", std::nullopt},
      {"https://example.com:65536", std::nullopt},
      {"http://192.168.0.257", std::nullopt},
      {"http://1.2.3.4.5", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"file://localhost/etc", std::nullopt},
      {"foo:///x", std::nullopt},
      {"file://C:/windows", std::nullopt},
      {"file:///C|/windows", std::nullopt},
      {"foo://h\x01st/x", "h%01st"},
      {"foo://b\xc3\xbc/x", "b%C3%BC"},
  };
  for (const auto& [url, host] : rows) EXPECT_EQ(url_host(url), host) << '"' << url << '"';
}

}  // namespace
}  // namespace corvane::invocation::targets
