// Which invocations a plugin's matcher lets through.
#include "invocation/plugins/plugin_matcher.h"

#include <gtest/gtest.h>

namespace corvane::invocation::plugins {
namespace {

// An invocation as a matcher sees it; each row changes what it needs.
struct Seen {
  // A row written as {} takes these defaults, and a designated initializer such as {.target = "f"}
  // replaces one field and keeps the rest.
  CallerType caller = CallerType::User;
  ResourceClass resource_class = ResourceClass::Worker;
  RunMode run_mode = RunMode::Interactive;
  std::optional<std::string> public_id = "agent-1";
  std::string target = "fs.read";
  std::string operation = "run";
  std::vector<Provenance> provenance = {Provenance::user()};
};

// Copies the seven values a row can vary into a default-constructed event. The event's other
// fields keep their defaults, so a row's answer rests on these seven.
PluginEvent event_of(const Seen& seen) {
  PluginEvent event;
  event.principal.type = seen.caller;
  event.principal.run_mode = seen.run_mode;
  event.principal.public_id = seen.public_id;
  event.target.resource_class = seen.resource_class;
  event.target.id = seen.target;
  event.target.operation = seen.operation;
  event.intent.provenance = seen.provenance;
  return event;
}

struct Row {
  const char* name;
  const char* matcher;
  Seen seen;
  bool accepted;
};

// Criteria combine with "and", the entries inside one with "or". In the last two rows seven
// criteria hold and the event passes; then operations alone becomes "stop" and it is turned away.
// A criterion that is an empty list, is not a list, or holds no word the parser knows sets no
// limit, and neither does a matcher that is not an object.
TEST(PluginMatcherTest, CriteriaPatternsAndWildcards) {
  // A star is a wildcard at one end of a target pattern and the remaining text is literal: "fs.*"
  // takes "fs." with nothing after the prefix, while "**" is the prefix "*", which "*x" has and
  // "fs.read" lacks. Unknown words are dropped one by one, so ["Worker", "model"] still limits to
  // model, but ["Worker", 3, null] limits nothing. An empty string is a value to equal, not a
  // missing criterion. Provenance compares the kind alone, so "mcp:fs" takes an intent that came
  // from "github".
  const Row rows[] = {
      {"no criteria", "{}", {}, true},
      {"caller type in set", R"({"callerTypes": ["root", "user"]})", {}, true},
      {"caller type not in set", R"({"callerTypes": ["root"]})", {}, false},
      {"caller star at the end", R"({"callerTypes": ["root", "*"]})", {}, true},
      {"caller empty list", R"({"callerTypes": []})", {}, true},
      {"class in set", R"({"resourceClasses": ["worker"]})", {}, true},
      {"class not in set", R"({"resourceClasses": ["model"]})", {}, false},
      {"class star first", R"({"resourceClasses": ["*", "model"]})", {}, true},
      {"class worker and star", R"({"resourceClasses": ["worker", "*"]})", {.resource_class = ResourceClass::Model}, true},
      {"class unknown words only", R"({"resourceClasses": ["Worker", 3, null]})", {.resource_class = ResourceClass::Model}, true},
      {"class unknown beside known", R"({"resourceClasses": ["Worker", "model"]})", {}, false},
      {"class not a list", R"({"resourceClasses": "model"})", {}, true},
      {"run mode in set", R"({"runModes": ["headless", "interactive"]})", {}, true},
      {"run mode not in set", R"({"runModes": ["fleet"]})", {}, false},
      {"public id equal", R"({"callerPublicIds": ["agent-1"]})", {}, true},
      {"public id differs in case", R"({"callerPublicIds": ["Agent-1"]})", {}, false},
      {"public id absent on the invocation", R"({"callerPublicIds": ["agent-1"]})", {.public_id = std::nullopt}, false},
      {"public id star", R"({"callerPublicIds": ["x", "*"]})", {.public_id = std::nullopt}, true},
      {"public id empty string is an id", R"({"callerPublicIds": [""]})", {.public_id = ""}, true},
      {"target prefix matches", R"({"targets": ["fs.*"]})", {}, true},
      {"target prefix matches itself", R"({"targets": ["fs.*"]})", {.target = "fs."}, true},
      {"target prefix too short", R"({"targets": ["fs.*"]})", {.target = "f"}, false},
      {"target suffix", R"({"targets": ["*.read"]})", {}, true},
      {"target suffix fails", R"({"targets": ["*.read"]})", {.target = "fs.write"}, false},
      {"target double star is a prefix star", R"({"targets": ["**"]})", {}, false},
      {"target double star on a starred id", R"({"targets": ["**"]})", {.target = "*x"}, true},
      {"target only star", R"({"targets": ["*"]})", {}, true},
      {"target exact", R"({"targets": ["fs.read"]})", {}, true},
      {"target exact is case-sensitive", R"({"targets": ["FS.read"]})", {}, false},
      {"target one of several", R"({"targets": ["net.*", "*.read"]})", {}, true},
      {"target empty list", R"({"targets": []})", {}, true},
      {"target not a list", R"({"targets": "net.*"})", {}, true},
      {"operation empty text matches the empty operation", R"({"operations": [""]})", {.operation = ""}, true},
      {"operation empty text fails another", R"({"operations": [""]})", {}, false},
      {"provenance kind", R"({"provenance": ["user"]})", {}, true},
      {"provenance with server suffix", R"({"provenance": ["mcp:fs"]})", {.provenance = {Provenance::mcp("github")}}, true},
      {"provenance other kind", R"({"provenance": ["mcp:fs"]})", {}, false},
      {"provenance on an intent without any", R"({"provenance": ["user"]})", {.provenance = {}}, false},
      {"provenance unknown words only", R"({"provenance": ["USER", "connector"]})", {.provenance = {}}, true},
      {"matcher is a string", R"("everything")", {}, true},
      {"matcher is a number", "5", {}, true},
      {"matcher is null", "null", {}, true},
      {"every criterion holds",
       R"({"callerTypes": ["user"], "resourceClasses": ["worker"], "runModes": ["interactive"],
           "callerPublicIds": ["agent-1"], "targets": ["fs.*"], "operations": ["run"], "provenance": ["user"]})",
       {}, true},
      {"one criterion of seven fails",
       R"({"callerTypes": ["user"], "resourceClasses": ["worker"], "runModes": ["interactive"],
           "callerPublicIds": ["agent-1"], "targets": ["fs.*"], "operations": ["stop"], "provenance": ["user"]})",
       {}, false},
  };
  for (const Row& row : rows) {
    // The text goes through the real parser, so a row covers parsing and matching together and a
    // wrong answer may come from either step.
    PluginMatcher matcher = parse_plugin_matcher(json::parse(row.matcher).value());
    EXPECT_EQ(plugin_matcher_accepts(matcher, event_of(row.seen)), row.accepted) << row.name;
  }
}

TEST(PluginMatcherTest, ParsedFormKeepsOrderAndDuplicatesOfPatterns) {
  PluginMatcher matcher = parse_plugin_matcher(json::parse(
      R"({"targets": ["a*", "*b", "c", "*", "a*", 7], "provenance": ["mcp:x", "mcp", "model:m:n", 2],
          "callerTypes": ["user", "user", "system"]})").value());
  // A pattern stores its text without the star, and the kind says which end is anchored: "a*" is
  // "a" as Prefix, "*b" is "b" as Suffix. The bare "*" and the number 7 add no entry, and the
  // repeated "a*" stays.
  EXPECT_EQ(matcher.targets, (std::vector<TargetPattern>{{"a", TargetPattern::Kind::Prefix},
                                                         {"b", TargetPattern::Kind::Suffix},
                                                         {"c", TargetPattern::Kind::Exact},
                                                         {"a", TargetPattern::Kind::Prefix}}));
  // A provenance word is cut at its first colon: "mcp:x" and "mcp" both give Mcp, "model:m:n"
  // gives Model, and the number 2 is skipped.
  EXPECT_EQ(matcher.provenance, (std::vector<ProvenanceKind>{ProvenanceKind::Mcp, ProvenanceKind::Mcp, ProvenanceKind::Model}));
  // The set sits behind an optional, so its presence is asserted before the dereferences that
  // follow.
  ASSERT_TRUE(matcher.caller_types);
  EXPECT_TRUE(matcher.caller_types->contains(CallerType::System));
  EXPECT_FALSE(matcher.caller_types->contains(CallerType::Root));
  // A criterion missing from the JSON stays nullopt, which accepts_class treats as no limit.
  EXPECT_EQ(matcher.resource_classes, std::nullopt);
  EXPECT_TRUE(matcher.accepts_class(ResourceClass::Connector));
}

}  // namespace
}  // namespace corvane::invocation::plugins
