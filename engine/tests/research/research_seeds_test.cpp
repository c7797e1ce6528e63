// Research seeds: the built-in list, "seeds.toml" in both seed forms with its defaults, the
// whole file dropped (with one warning naming it) on any fault, Python's tomllib reading every
// accepted file alike, and the query-term rule.

#include <gtest/gtest.h>

#include <fstream>

#include "core/json.h"
#include "core/status_line.h"
#include "research/research_seeds.h"
#include "support/python_json.h"
#include "support/scripted_research.h"

namespace corvane::research {
namespace {

using testing::TempWebDir;

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next call reads it. A file already at the path is replaced.
void write(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }

std::vector<std::string> ids_of(const std::vector<Seed>& seeds) {
  std::vector<std::string> ids;
  for (const Seed& seed : seeds) ids.push_back(seed.id);
  return ids;
}

std::vector<std::string> strings_at(const json::Value& value) {
  std::vector<std::string> strings;
  for (const auto& element : value) strings.push_back(element.get<std::string>());
  return strings;
}

// The seeds of a file as Python's tomllib reads it, with the defaults filled in.
std::vector<Seed> seeds_as_python_reads(std::string_view text) {
  auto json_text = testing::python_toml_as_sorted_json(text);
  EXPECT_TRUE(json_text) << (json_text ? "" : json_text.error().message());
  // EXPECT_TRUE records the failure but carries on, and ASSERT cannot be used in a function that
  // returns a value, so this return keeps the code below from reading an absent result.
  if (!json_text) return {};
  json::Value root = json::parse(*json_text).value();
  std::vector<Seed> seeds;
  if (!root.contains("seed")) return seeds;
  // The order matters: an index here is both the position of a value in an array seed and the name
  // of the same value in a table seed.
  static const char* const kKeys[] = {"id", "title", "start_urls", "allow_hosts", "keywords", "max_depth", "max_pages"};
  for (const json::Value& entry : root["seed"]) {
    // Finds a value by position in either seed form, or gives null if the seed leaves it out. The
    // array seed "arr" holds four values, so field(4) is null and its keywords keep the default.
    auto field = [&](std::size_t position) -> const json::Value* {
      if (entry.is_array()) return position < entry.size() ? &entry[position] : nullptr;
      return entry.contains(kKeys[position]) ? &entry[kKeys[position]] : nullptr;
    };
    // The first four fields are read without a null check, so this helper may only be given texts
    // whose seeds all have them. The last three values are the defaults for keywords, depth and
    // pages.
    Seed seed{field(0)->get<std::string>(), field(1)->get<std::string>(), strings_at(*field(2)),
              strings_at(*field(3)), {}, 2, 24};
    if (field(4)) seed.keywords = strings_at(*field(4));
    // The test is on the pointer, not on the number, so an explicit `max_depth = 0` replaces the
    // default 2.
    if (field(5)) seed.max_depth = field(5)->get<std::uint64_t>();
    if (field(6)) seed.max_pages = field(6)->get<std::uint64_t>();
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

TEST(ResearchSeeds, TheBuiltInListAlone) {
  // load_research_seeds takes no path, so this directory has to exist before the call and outlive
  // it. No seeds file is written to it here.
  TempWebDir dir;
  const std::vector<Seed> builtin = builtin_research_seeds();
  // Order counts as well as content: the checks below pick entries by index, and the tests on
  // files expect the file's seeds to start at index 16.
  EXPECT_EQ(ids_of(builtin),
            (std::vector<std::string>{"rust-std", "rust-book", "rust-reference", "tokio", "mdn-js", "mdn-web", "mdn-css",
                                      "mdn-http", "python", "typescript", "go", "cppreference", "postgres", "react",
                                      "node", "rfcs"}));
  for (const Seed& seed : builtin) {
    SCOPED_TRACE(seed.id);
    ASSERT_EQ(seed.start_urls.size(), 1u);
    ASSERT_EQ(seed.allow_hosts.size(), 1u);
    EXPECT_TRUE(seed.start_urls[0].starts_with("https://"));
    // The allowed host is the start page's, or that host without its leading "www.".
    const std::string host = seed.start_urls[0].substr(8, seed.start_urls[0].find('/', 8) - 8);
    EXPECT_TRUE(host == seed.allow_hosts[0] || host == "www." + seed.allow_hosts[0]) << host;
    EXPECT_FALSE(seed.keywords.empty());
  }
  // Compares a whole entry, including a depth and a page limit that differ from the defaults 2 and
  // 24 used for file seeds.
  EXPECT_EQ(builtin[4], (Seed{"mdn-js", "MDN JavaScript", {"https://developer.mozilla.org/en-US/docs/Web/JavaScript"},
                              {"developer.mozilla.org"},
                              {"javascript", "js", "ecmascript", "array", "promise", "async", "object", "closure"}, 1, 30}));
  EXPECT_EQ(builtin[15].max_pages, 14u);

  // The capture starts before the load so that a warning from it would be seen: a missing file is
  // normal and must stay silent.
  ScopedLogCapture log;
  EXPECT_EQ(load_research_seeds(), builtin);
  EXPECT_TRUE(log.entries().empty());
}

TEST(ResearchSeeds, AcceptedFilesAddTheirSeedsInOrderAsTomllibReadsThem) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> ids;
  };
  // The ids are those the file itself adds. Zero is an accepted limit, unknown keys are ignored,
  // and a file with no `seed` key adds nothing without being a fault.
  const std::vector<Case> cases = {
      {"two tables, defaults",
       "[[seed]]\nid = \"one\"\ntitle = \"One\"\nstart_urls = [\"https://one.example/\"]\n"
       "allow_hosts = [\"one.example\"]\n\n"
       "[[seed]]\nid = \"two\"\ntitle = \"Two\"\nstart_urls = []\nallow_hosts = [\"two.example\"]\n"
       "keywords = [\"b\", \"c\"]\nmax_depth = 0\nmax_pages = 3\nextra = \"ignored\"\n",
       {"one", "two"}},
      {"array form",
       "seed = [[\"arr\", \"Arr\", [\"https://a.example/\"], [\"a.example\"]],\n"
       "        [\"full\", \"Full\", [], [], [\"k\"], 5, 0]]\n",
       {"arr", "full"}},
      {"unrelated key only", "title = \"not seeds\"\n[other]\nx = 1\n", {}},
      {"empty file", "", {}},
      {"empty list", "seed = []\n", {}},
      {"non-ASCII", "[[seed]]\nid = \"ü\"\ntitle = \"Straße\"\nstart_urls = [\"https://é.example/\"]\nallow_hosts = []\n",
       {"ü"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWebDir dir;
    write(dir.seeds(), c.text);
    ScopedLogCapture log;
    const std::vector<Seed> seeds = load_research_seeds();
    EXPECT_TRUE(log.entries().empty());
    // Has to be an ASSERT, since the iterator arithmetic below needs at least the 16 built-in
    // seeds in the list.
    ASSERT_EQ(seeds.size(), 16 + c.ids.size());
    const std::vector<Seed> from_file(seeds.begin() + 16, seeds.end());
    EXPECT_EQ(ids_of(from_file), c.ids);
    // The expected seeds come from a separate parser, so a misread string or a wrong default shows
    // up as a difference.
    EXPECT_EQ(from_file, seeds_as_python_reads(c.text));
  }
  TempWebDir dir;
  write(dir.seeds(), cases[0].text);
  const std::vector<Seed> seeds = load_research_seeds();
  // The helper that reads through Python holds its own copy of the defaults, so they are also
  // pinned here as literals: no keywords, depth 2, 24 pages.
  EXPECT_EQ(seeds[16], (Seed{"one", "One", {"https://one.example/"}, {"one.example"}, {}, 2, 24}));
  EXPECT_EQ(seeds[17], (Seed{"two", "Two", {}, {"two.example"}, {"b", "c"}, 0, 3}));
}

TEST(ResearchSeeds, AnyFaultDropsTheWholeFileWithOneWarning) {
  // A valid seed placed before the faulty one. It moves the fault to index 1, hence "seed 1" in
  // the errors, and it would appear in the result if the loader kept the seeds it had read before
  // the fault.
  const std::string good = "[[seed]]\nid = \"ok\"\ntitle = \"Ok\"\nstart_urls = []\nallow_hosts = []\n\n";
  struct Case {
    std::string text;
    std::string error;  // after "seeds.toml: "
  };
  const std::vector<Case> cases = {
      {good + "[[seed]]\nid = \"x\"\ntitle = \"X\"\nstart_urls = []\n", "seed 1: missing field `allow_hosts`"},
      {good + "[[seed]]\nid = \"x\"\ntitle = \"X\"\nstart_urls = []\nallow_hosts = []\nmax_pages = -1\n",
       "seed 1: `max_pages` must be a whole number of at least 0"},
      {good + "[[seed]]\nid = \"x\"\ntitle = \"X\"\nstart_urls = []\nallow_hosts = []\nmax_depth = 1.5\n",
       "seed 1: `max_depth` must be a whole number of at least 0"},
      {good + "[[seed]]\nid = 7\ntitle = \"X\"\nstart_urls = []\nallow_hosts = []\n", "seed 1: `id` must be a string"},
      {good + "[[seed]]\nid = \"x\"\ntitle = \"X\"\nstart_urls = \"one\"\nallow_hosts = []\n",
       "seed 1: `start_urls` must be an array of strings"},
      {"seed = [[\"x\", \"X\", []]]\n", "seed 0: missing field `allow_hosts`"},
      {"seed = [[\"x\", \"X\", [], [], [], 1, 2, 3]]\n", "seed 0: an array seed holds at most 7 values"},
      {"seed = [7]\n", "seed 0: must be a table or an array"},
      {"seed = \"x\"\n", "`seed` must be an array of seeds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempWebDir dir;
    write(dir.seeds(), c.text);
    // The parser is called directly as well, because it returns the error itself, while
    // load_research_seeds turns it into a log entry and carries on.
    auto parsed = parse_seeds_file(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().display(), "Validation error: seeds.toml: " + c.error);
    ScopedLogCapture log;
    // Equality with the built-in list shows that the valid seed "ok" was dropped along with the
    // faulty one.
    EXPECT_EQ(load_research_seeds(), builtin_research_seeds());
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Warn);
    EXPECT_EQ(entries[0].target, "corvane_engine::cli::research::seeds");
    EXPECT_EQ(entries[0].message,
              "ignoring " + dir.seeds().string() + ": Validation error: seeds.toml: " + c.error);
  }
  // A syntax error, and a text too deep to parse safely, are faults of the same kind.
  for (std::string text : {std::string("[[seed]\n"), "a" + std::string(200, '.') + "\n"}) {
    TempWebDir dir;
    write(dir.seeds(), text);
    ScopedLogCapture log;
    EXPECT_EQ(load_research_seeds().size(), 16u);
    ASSERT_EQ(log.entries().size(), 1u);
    // Only the start of the message is fixed. What follows depends on the parser's wording and is
    // printed if the check fails.
    EXPECT_TRUE(log.entries()[0].message.starts_with("ignoring " + dir.seeds().string() +
                                                     ": Validation error: seeds.toml: "))
        << log.entries()[0].message;
  }
  // A file that is not UTF-8 text is passed over silently.
  TempWebDir dir;
  // The byte 0xFF never occurs in UTF-8, and the line is otherwise valid TOML, so the encoding
  // alone decides this case.
  write(dir.seeds(), "title = \"\xff\"\n");
  ScopedLogCapture log;
  EXPECT_EQ(load_research_seeds().size(), 16u);
  EXPECT_TRUE(log.entries().empty());
}

TEST(ResearchQueryTerms, WordsWithoutStopWords) {
  using Terms = std::set<std::string>;
  // Slashes and hyphens split words, while "c#" and "c++" keep their signs. Lone letters such as
  // "x" are dropped, but "42" stays. Lower-casing covers ASCII letters only, so "ÜBER" becomes
  // "Über". The result is a set, so "c++ templates C++" yields "c++" once.
  const std::vector<std::pair<std::string, Terms>> cases = {
      {"How do I use the React useEffect hook in Node?", {"react", "useeffect", "hook", "node"}},
      {"Using async/await in JavaScript", {"async", "await", "javascript"}},
      {"CSS-Grid", {"css", "grid"}},
      {"C# or F# with .NET", {"c#", "f#", "net"}},
      {"c++ templates C++", {"c++", "templates"}},
      {"ÜBER Straße x 42 ab", {"Über", "straße", "42", "ab"}},
      {"what WHEN does an", {}},
      {"", {}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(research_query_terms(text), terms) << text;
}

}  // namespace
}  // namespace corvane::research
