// The connector catalogue: its two forms, the entry reader, the admission rule and listing.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cells/connector_catalogue.h"

namespace corvane::cells {
namespace {

// Holds the required keys only; `summary`, `category`, `tools`, `skills` and `authMethods` are
// optional and left out. The default url and tier pass the admission rule, so a test changes just
// what it is about. For id "a" the slug is "a-slug" and the name "Name a".
json::Value entry(std::string id, std::string url = "https://c.example/api", std::string tier = "tier2Jail") {
  return {{"id", id},
          {"slug", id + "-slug"},
          {"name", "Name " + id},
          {"version", "1.0"},
          {"transport", {{"kind", "remote"}, {"url", url}}},
          {"sandboxTier", tier}};
}

// Keeps the registry's order, so comparisons also check that the catalogue's order survives.
// Rejected entries are not in `connectors` and do not show up here.
std::vector<std::string> ids(const ConnectorRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& def : registry.connectors) out.push_back(def.id);
  return out;
}

// The same two entries must load from an object with or without `version`, from a `[version,
// connectors]` pair and from a bare list with white space around it. Unknown top-level keys such
// as `other` are ignored.
TEST(ConnectorCatalogue, AcceptedForms) {
  const json::Value list = json::Value::array({entry("a"), entry("b")});
  const std::vector<std::string> documents = {
      json::to_compact(json::Value{{"version", 3}, {"connectors", list}}),
      json::to_compact(json::Value{{"connectors", list}, {"other", true}}),
      json::to_compact(json::Value::array({3, list})),
      "  " + json::to_compact(list) + "\n",
  };
  for (const std::string& text : documents) {
    auto registry = load_connector_registry(text);
    ASSERT_TRUE(registry) << text << ": " << registry.error().message();
    EXPECT_EQ(ids(*registry), (std::vector<std::string>{"a", "b"})) << text;
    EXPECT_TRUE(registry->rejected.empty());
    EXPECT_TRUE(registry->excluded.empty());
  }

  struct Bad {
    std::string text;
    std::string error;
  };
  // An object without `connectors` is reported as a map where a sequence was expected. One
  // unreadable entry fails the whole document here, unlike an entry that reads well but is not
  // admitted.
  const std::vector<Bad> bad = {
      {R"({"version": 1})", "connector catalogue parse: invalid type: map, expected a sequence"},
      {json::to_compact(list) + " x", "connector catalogue parse: trailing characters at line 1 column "},
      {R"([{"id": "a"}])", "connector catalogue parse: missing field `slug`"},
  };
  for (const Bad& row : bad) {
    auto registry = load_connector_registry(row.text);
    ASSERT_FALSE(registry) << row.text;
    // Only the start is compared, because the column in the trailing-characters message depends on
    // the length of the generated text.
    EXPECT_TRUE(registry.error().message().starts_with(row.error)) << registry.error().message();
  }

  // This function takes a value that is already parsed and has no error to return, so an unusable
  // value gives an empty registry. A string holding a valid catalogue is not parsed a second time.
  EXPECT_TRUE(parse_connector_catalogue(json::Value()).connectors.empty());
  EXPECT_TRUE(parse_connector_catalogue(json::to_compact(list)).connectors.empty());  // a JSON string
  EXPECT_EQ(ids(parse_connector_catalogue(list)), (std::vector<std::string>{"a", "b"}));
}

// Entries that read well are split in two: admitted ones stay in `connectors`, the others leave
// one message each in `rejected`. Here two of the seven are kept and five rejected, and a
// rejection does not stop the entries after it.
TEST(ConnectorCatalogue, AdmissionRule) {
  const json::Value list = json::Value::array({
      entry("plain", "http://c.example"),
      entry("upper", "HTTPS://c.example"),
      entry("bare", "https://"),
      entry("host0", "https://c.example", "tier0InProcess"),
      entry("host1", "http://c.example", "tier1Subprocess"),
      entry("sub", "https://c.example", "tier1Subprocess"),
      entry("vm", "https://c.example", "tier3Microvm"),
  });
  ConnectorRegistry registry = parse_connector_catalogue(list);
  EXPECT_EQ(ids(registry), (std::vector<std::string>{"bare", "vm"}));
  auto transport = [](std::string id, std::string url) {
    return fmt::format(
        "connector '{}' rejected: transport must be an https:// remote endpoint (got '{}') — connectors dial a cloud "
        "endpoint, never the host",
        id, url);
  };
  // The message uses the capitalised tier name, such as Tier0InProcess, while the catalogue itself
  // spells it `tier0InProcess`.
  auto tier = [](std::string id, std::string name) {
    return fmt::format(
        "connector '{}' rejected: sandbox_tier {} is host-adjacent — connectors require ≥ Tier2Jail (they never run "
        "on the physical host)",
        id, name);
  };
  // Messages follow the catalogue's order. "host1" breaks both rules but gets only the transport
  // message, since the url is checked before the tier.
  EXPECT_EQ(registry.rejected, (std::vector<std::string>{
                                   transport("plain", "http://c.example"),
                                   transport("upper", "HTTPS://c.example"),
                                   tier("host0", "Tier0InProcess"),
                                   transport("host1", "http://c.example"),
                                   tier("sub", "Tier1Subprocess"),
                               }));
}

TEST(ConnectorDefReader, EdgeCases) {
  // Starts from a new valid entry each time, so a row's error comes from its own change and
  // nothing carries over to the next row.
  auto with = [](const std::function<void(json::Value&)>& change) {
    json::Value value = entry("a");
    change(value);
    return read_connector_def(value);
  };
  struct Row {
    std::string name;
    std::function<void(json::Value&)> change;
    std::string error;  // empty: reads
  };
  // An optional field may be absent but not null: `summary` set to null is an error. Errors name
  // the innermost field, `kind` rather than a path through `transport`. `description` at the top
  // level is not read, so a number there does no harm.
  const std::vector<Row> rows = {
      {"no version", [](json::Value& v) { v.erase("version"); }, "missing field `version`"},
      {"capital tier", [](json::Value& v) { v["sandboxTier"] = "Tier2Jail"; },
       "unknown variant `Tier2Jail`, expected one of `tier0InProcess`, `tier1Subprocess`, `tier2Jail`, `tier3Microvm` "
       "for field `sandboxTier`"},
      {"local transport", [](json::Value& v) { v["transport"]["kind"] = "local"; },
       "unknown variant `local`, expected `remote` for field `kind`"},
      {"transport without kind", [](json::Value& v) { v["transport"].erase("kind"); }, "missing field `kind`"},
      {"transport without url", [](json::Value& v) { v["transport"].erase("url"); }, "missing field `url`"},
      {"skill without description", [](json::Value& v) { v["skills"] = json::Value::array({{{"name", "s"}}}); },
       "missing field `description`"},
      {"null summary", [](json::Value& v) { v["summary"] = nullptr; },
       "invalid type: null, expected a string for field `summary`"},
      {"tool not a string", [](json::Value& v) { v["tools"] = json::Value::array({1}); },
       "invalid type: integer `1`, expected a string for field `tools`"},
      {"description is skipped", [](json::Value& v) { v["description"] = 5; }, ""},
  };
  for (const Row& row : rows) {
    auto def = with(row.change);
    // A successful read maps to the empty string, so one comparison covers both kinds of row: an
    // unexpected success fails just like a wrong message.
    EXPECT_EQ(def ? std::string() : def.error().message(), row.error) << row.name;
  }

  // Fills the optional lists and adds two unknown keys, `extra` inside a skill and `info` at the
  // top, which the reader must skip.
  auto full = with([](json::Value& v) {
    v["tools"] = json::Value::array({"x", "y"});
    v["skills"] = json::Value::array({{{"name", "s"}, {"description", "d"}, {"extra", 1}}});
    v["authMethods"] = json::Value::array({"oauth"});
    v["info"] = "i";
  });
  ASSERT_TRUE(full);
  // Absent optional texts become empty strings, and further down an absent `skills` becomes an
  // empty list.
  EXPECT_EQ(full->category, "");
  EXPECT_EQ(full->summary, "");
  EXPECT_EQ(full->transport.url, "https://c.example/api");
  EXPECT_EQ(full->sandbox_tier, SandboxTier::Tier2Jail);
  EXPECT_EQ(full->skills, (std::vector<ConnectorSkill>{{"s", "d"}}));
  EXPECT_EQ(full->auth_methods, std::vector<std::string>{"oauth"});
  EXPECT_TRUE(read_connector_def(entry("b"))->skills.empty());
}

// Three entries cover the listing's cases: "a" has a padded summary and tools, "b" a blank
// summary, and "c" is excluded by id after parsing.
TEST(ConnectorRegistry, LookupAndListing) {
  json::Value a = entry("a");
  a["summary"] = "  Tickets and issues \n";
  a["tools"] = json::Value::array({"create", "close"});
  json::Value b = entry("b");
  b["summary"] = " ";
  json::Value c = entry("c");
  ConnectorRegistry registry = parse_connector_catalogue(json::Value::array({a, b, c}));
  registry.excluded.insert("c");

  // The summary is trimmed and the tools follow in brackets. The summary of "b" trims to nothing,
  // so its name is used, and without tools there are no brackets.
  EXPECT_EQ(connector_listing(registry), (std::vector<std::pair<std::string, std::string>>{
                                             {"a", "Tickets and issues [create, close]"}, {"b", "Name b"}}));
  EXPECT_EQ(available_connectors(registry).size(), 2u);
  EXPECT_TRUE(registry.is_enabled("a"));
  // Lookup takes the id or the slug, with case respected. Excluding the id "c" also switches off
  // "c-slug", so the slug is no way round the exclusion.
  EXPECT_TRUE(registry.is_enabled("b-slug"));
  EXPECT_FALSE(registry.is_enabled("c"));
  EXPECT_FALSE(registry.is_enabled("c-slug"));
  EXPECT_FALSE(registry.is_enabled("A"));
  EXPECT_EQ(registry.find("b-slug")->id, "b");
}

}  // namespace
}  // namespace corvane::cells
