/*
 * Pins down how configuration text becomes a ResolvedConfig and how that record is written back.
 * Reading accepts objects or positional arrays, fills absent members with defaults, and reports
 * errors with a line and column. Writing goes through ordered JSON and uses primary names only, so
 * a document read under alternative names comes out normalised yet still reads back equal. The
 * last test covers the separate wrapper that holds a sealed envelope.
 */
#include "published_config/config_document.h"

#include <string>

#include <gtest/gtest.h>

namespace corvane::published_config {
namespace {

// The expected order of written members, compared by index. A member added to the record needs its
// name here at the same position, and the count of 38 below has to follow.
const char* kMemberOrder[] = {
    "configId",         "version",           "models",         "agents",
    "schedulers",       "templates",         "skills",         "cells",
    "connectors",       "mcpServers",        "tokenLimits",    "directories",
    "gatewayPolicies",  "plugins",           "hitl",           "contacts",
    "roleRules",        "functionalities",   "review",         "loops",
    "globalLoops",      "executionFlow",     "media",          "machineProfile",
    "completeHeadless", "cloudDistribution", "memoryEnabled",  "selfImprovingSkills",
    "embeddedResearch", "enterprisePromptSizePin", "adaptationModel", "deviceUseModel",
    "deviceUse",        "resourceCaps",      "tokenCaps",      "paths",
    "selections",       "requiredPlaceholders",
};

// A failed read is recorded but does not stop the test; the caller goes on with a default record.
ResolvedConfig read_ok(const std::string& text) {
  auto config = read_resolved_config(text);
  EXPECT_TRUE(config) << text << ": " << (config ? "" : config.error().message());
  return config ? *config : ResolvedConfig{};
}

TEST(ConfigDocumentTest, EmptyObjectIsTheDefaultRecordAndWritesAllMembersInOrder) {
  ResolvedConfig config = read_ok("{}");
  EXPECT_EQ(config, ResolvedConfig{});
  EXPECT_TRUE(config.memory_enabled);
  EXPECT_TRUE(config.self_improving_skills);
  EXPECT_FALSE(config.complete_headless || config.cloud_distribution || config.embedded_research);

  json::Ordered written = resolved_config_to_json(config);
  // Must be an ASSERT: with more than 38 members the loop would index past the end of
  // kMemberOrder.
  ASSERT_EQ(written.size(), 38u);
  size_t index = 0;
  size_t nulls = 0;
  for (const auto& [name, value] : written.items()) {
    EXPECT_EQ(name, kMemberOrder[index++]);
    nulls += value.is_null() ? 1 : 0;
  }
  // 38 members less 31 nulls leaves seven with a value of their own: configId, version and the
  // five switches checked above.
  EXPECT_EQ(nulls, 31u);
  EXPECT_EQ(written["configId"], "");
  EXPECT_EQ(written["memoryEnabled"], true);
  EXPECT_EQ(written["completeHeadless"], false);
}

TEST(ConfigDocumentTest, AlternativeNamesFillTheirMemberAndWriteUnderThePrimaryName) {
  struct Case {
    std::string text;
    bool ResolvedConfig::*field;
    bool expected;
  };
  // Each expected value is the opposite of that member's default, so an alternative name that was
  // silently ignored would fail its row.
  const Case cases[] = {
      {R"({"headlessNoDownload": true})", &ResolvedConfig::complete_headless, true},
      {R"({"acceptFleetTasks": true})", &ResolvedConfig::cloud_distribution, true},
      {R"({"skillImprovementEnabled": false})", &ResolvedConfig::self_improving_skills, false},
      {R"({"embeddedSearch": true})", &ResolvedConfig::embedded_research, true},
  };
  for (const auto& c : cases) {
    ResolvedConfig config = read_ok(c.text);
    EXPECT_EQ(config.*c.field, c.expected) << c.text;
  }
  std::string written = write_resolved_config(read_ok(R"({"headlessNoDownload": true})"));
  EXPECT_NE(written.find(R"("completeHeadless":true)"), std::string::npos);
  EXPECT_EQ(written.find("headlessNoDownload"), std::string::npos);
}

TEST(ConfigDocumentTest, RejectsWrongTypesAndDuplicatesWithAPosition) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  // Both names of a member count as the same field, so either order is a duplicate, reported under
  // the primary name. In the array row, 7 stands in the first position, which is configId.
  const Case cases[] = {
      {R"({"embeddedResearch": true, "embeddedSearch": false})", "duplicate field `embeddedResearch`"},
      {R"({"embeddedSearch": false, "embeddedResearch": true})", "duplicate field `embeddedResearch`"},
      {R"({"memoryEnabled": null})", "invalid type: null, expected a boolean"},
      {R"({"memoryEnabled": "true"})", "expected a boolean"},
      {R"({"configId": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"version": null})", "expected a string"},
      {R"([7, "v"])", "expected a string"},
      {"5", "expected struct ResolvedConfig"},
      {"", "EOF while parsing a value"},
      {R"({"configId": "a"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto config = read_resolved_config(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_NE(config.error().message().find(c.error_part), std::string::npos) << config.error().message();
    EXPECT_NE(config.error().message().find(" at line "), std::string::npos) << config.error().message();
  }
  // Column 14 is the digit itself: two spaces, nine characters of quoted name, the colon and a
  // space come to 13.
  auto multi_line = read_resolved_config("{\n  \"configId\": \"c\",\n  \"version\": 3\n}");
  ASSERT_FALSE(multi_line);
  EXPECT_EQ(multi_line.error().message(), "invalid type: integer `3`, expected a string at line 3 column 14");
}

TEST(ConfigDocumentTest, LenientTopLevel) {
  // Names are case-sensitive: ConfigId is just another unknown member, so it neither sets
  // config_id nor makes configId a duplicate. Members held as raw JSON, such as models, take a
  // value of any type.
  ResolvedConfig config = read_ok(R"({"ConfigId": "x", "unknown": {"a": [1, 2]}, "configId": "7",
                                      "models": 5, "deviceUse": {"on": true}, "deviceUseModel": "m"})");
  EXPECT_EQ(config.config_id, "7");
  EXPECT_EQ(config.models, json::Value(5));
  EXPECT_EQ(config.device_use, json::Value({{"on", true}}));
  EXPECT_EQ(config.device_use_model, json::Value("m"));
  // For a raw JSON member an explicit null equals leaving it out, unlike the strings and switches,
  // which refuse null.
  EXPECT_EQ(read_ok(R"({"models": null})"), read_ok("{}"));
}

TEST(ConfigDocumentTest, ArraysArePositional) {
  // Elements fill members in written order, and those past the end of a short array keep their
  // defaults, hence memory_enabled stays true.
  ResolvedConfig config = read_ok(R"(["cfg", "v2"])");
  EXPECT_EQ(config.config_id, "cfg");
  EXPECT_EQ(config.version, "v2");
  EXPECT_TRUE(config.memory_enabled);

  std::string too_long = "[\"a\"";
  for (int i = 1; i < 39; ++i) too_long += ", null";
  too_long += "]";
  EXPECT_FALSE(read_resolved_config(too_long));
}

TEST(ConfigDocumentTest, NestingLimit) {
  // The outer object counts as one level, so nested(3) gives {"models":[[]]}. The limit lies
  // between 127 levels, accepted, and 128, refused.
  auto nested = [](int levels) {
    return "{\"models\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_resolved_config(nested(127)));
  auto too_deep = read_resolved_config(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(ConfigDocumentTest, WrittenDocumentReadsBackEqual) {
  // Uses values that differ from the defaults, since a member lost in writing would otherwise come
  // back equal by accident.
  ResolvedConfig config = read_ok(R"({"configId": "c1", "version": "4", "memoryEnabled": false,
      "models": {"items": [{"id": "m", "args": ["-x"]}], "roles": {"chat": "m"}},
      "selections": {"roles": ["a"]}, "paths": {"home": "/h"}, "embeddedSearch": true})");
  auto again = read_resolved_config(write_resolved_config(config));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, config);
}

TEST(WrapperTest, ReadsTheSealedEnvelope) {
  const std::string envelope = R"({"v": 1, "alg": "a", "epk": "e", "n": "n", "ct": "c"})";
  auto wrapper = read_wrapper(R"({"other": 1, "sealed": )" + envelope + "}");
  ASSERT_TRUE(wrapper) << wrapper.error().message();
  EXPECT_EQ(wrapper->sealed.epk, "e");
  // The wrapper has a positional form too: an array whose single element is the envelope.
  EXPECT_TRUE(read_wrapper("[" + envelope + "]"));

  struct Case {
    std::string text;
    std::string error_part;
  };
  // An empty object and an empty array fail differently: the first lacks a named field, the second
  // has the wrong length.
  const Case cases[] = {
      {"{}", "missing field `sealed`"},
      {"[]", "invalid length 0, expected struct Wrapper with 1 element"},
      {R"("x")", "expected struct Wrapper"},
      {R"({"sealed": 1})", "expected struct Envelope"},
  };
  for (const auto& c : cases) {
    auto read = read_wrapper(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().message().find(c.error_part), std::string::npos) << read.error().message();
  }
}

}  // namespace
}  // namespace corvane::published_config
