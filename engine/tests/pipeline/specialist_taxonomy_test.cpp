/*
 * The built-in list of specialists is checked as data: its size and order, the fields derived from
 * ids, sample entries in full, and the errors for damaged source files. Part of the list is
 * generated by combining subjects with actions, and part is written by hand in hand_written.json.
 * Most checks share one list, built on first use by taxonomy(), and find entries by id through
 * find_profile. The last test builds from altered copies of the embedded files, so the shared list
 * is not touched.
 */
#include "pipeline/specialists/specialist_taxonomy.h"

#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/specialists/specialist_catalog.h"

namespace corvane::pipeline::specialists {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// The list is built once and kept for the whole run. If building fails, the cause is reported and
// an empty list is returned, so later tests fail on a size or a missing id and do not dereference
// an error.
const std::vector<SpecialistProfile>& taxonomy() {
  static const std::vector<SpecialistProfile> built = [] {
    auto profiles = build_specialist_taxonomy();
    EXPECT_TRUE(profiles) << profiles.error().display();
    return profiles ? std::move(*profiles) : std::vector<SpecialistProfile>{};
  }();
  return built;
}

// The pointer leads into the shared list, so it stays good for the rest of the run. It is null for
// an unknown id, and callers assert on that before using it.
const SpecialistProfile* find_profile(std::string_view id) {
  for (const SpecialistProfile& profile : taxonomy()) {
    if (profile.specialist_id == id) return &profile;
  }
  return nullptr;
}

// The build step an id belongs to, by its group.
int build_step(const SpecialistProfile& profile) {
  // The second segment decides the step: sa.markdown.author and sa.data.json-author are both in
  // step 3. Several groups share steps 3, 4 and 5.
  static const std::map<std::string, int, std::less<>> steps = {
      {"code", 1},  {"file", 2},     {"data", 3},     {"markdown", 3}, {"docs", 3},     {"test", 4},
      {"build", 4}, {"vcs", 4},      {"research", 5}, {"env", 5},      {"net", 5},      {"analysis", 5},
      {"generic", 5}};
  auto found = steps.find(profile.group_path.at(1));
  // Step 0 marks a group that is not in the table. The order check starts from 1, so such an entry
  // fails there and does not pass unnoticed.
  return found == steps.end() ? 0 : found->second;
}

// Position is part of the contract here, so inserting an entry means changing the total, its
// step's count and the marks that come after it.
TEST(SpecialistTaxonomy, TheListHasItsSizeOrderAndSteps) {
  const auto& profiles = taxonomy();
  ASSERT_EQ(profiles.size(), 965u);
  EXPECT_EQ(profiles.front().specialist_id, "sa.code.python.implement");
  EXPECT_EQ(profiles.back().specialist_id, "sa.generic.analyze");

  std::set<std::string> ids;
  for (const auto& profile : profiles) ids.insert(profile.specialist_id);
  // The set drops duplicates, so its size equals the list's size only when no id occurs twice.
  EXPECT_EQ(ids.size(), 965u) << "ids are distinct";

  // Each step in one stretch, in step order, with its count.
  std::map<int, std::size_t> counts;
  // Steps may repeat or rise but not fall, which makes each one a single stretch. Starting from 1
  // also excludes step 0.
  int previous = 1;
  for (const auto& profile : profiles) {
    const int step = build_step(profile);
    EXPECT_GE(step, previous) << profile.specialist_id << " out of step order";
    previous = step;
    ++counts[step];
  }
  // The counts add up to 965 and fit the marks below: step 2 runs from index 552 up to 654, which
  // is 102 entries, and step 3 from 654 up to 770, which is 116.
  EXPECT_EQ(counts, (std::map<int, std::size_t>{{1, 552}, {2, 102}, {3, 116}, {4, 164}, {5, 31}}));

  // Where each group starts and ends: subject outer, action inner, hand-written rows after.
  const struct {
    std::size_t index;
    std::string id;
  } marks[] = {
      {1, "sa.code.python.refactor"},         {16, "sa.code.rust.implement"},
      {543, "sa.code.vala.instrument"},       {544, "sa.code.cross.relationship-mapper"},
      {551, "sa.code.cross.symbol-locator"},  {552, "sa.file.python.read"},
      {553, "sa.file.python.edit"},           {647, "sa.file.notebook.edit"},
      {648, "sa.file.context-aware-edit"},    {654, "sa.data.json-author"},
      {753, "sa.data.plist-query"},           {754, "sa.data.schema-designer"},
      {758, "sa.markdown.author"},            {762, "sa.docs.readme"},
      {770, "sa.test.pytest.author"},         {877, "sa.test.exunit.snapshot"},
      {878, "sa.build.cargo.build-diagnose"}, {925, "sa.build.dotnet.package"},
      {926, "sa.build.container-spec"},       {929, "sa.vcs.diff-analyzer"},
      {934, "sa.research.document-understander"}, {942, "sa.env.environment-verifier"},
      {948, "sa.net.port-checker"},           {954, "sa.analysis.requirement-analyzer"},
      {961, "sa.generic.agent"},
  };
  // Neighbouring marks sit on both sides of a border. Index 543 is the last generated code entry
  // and 544 the first hand-written one; index 1 is python.refactor, still Python, which shows that
  // the action changes before the subject does.
  for (const auto& mark : marks) {
    EXPECT_EQ(profiles.at(mark.index).specialist_id, mark.id) << "at " << mark.index;
  }
}

// Validity is checked one profile at a time, and adding them all to one catalogue also catches ids
// that clash with each other.
TEST(SpecialistTaxonomy, EveryProfileIsValidAndTheListIsTheSameOnEveryCall) {
  for (const auto& profile : taxonomy()) {
    auto refused = validate_specialist_profile(profile);
    EXPECT_FALSE(refused) << refused->display();
  }
  // This call builds anew, whereas taxonomy() returns the kept list, so the comparison is between
  // two separate builds.
  auto again = build_specialist_taxonomy();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, taxonomy());

  SpecialistCatalog catalog;
  for (const auto& profile : taxonomy()) {
    // The empty vector is accepted, so the list can be checked without any embeddings.
    auto refused = add_specialist(catalog, profile, {});
    EXPECT_FALSE(refused) << refused->display();
  }
}

TEST(SpecialistTaxonomy, DerivedAndFixedFieldsHoldOnEveryEntry) {
  // Computed with /usr/bin/python3's hashlib: sha256 of the id, first 16 bytes in Crockford base32.
  ASSERT_NE(find_profile("sa.generic.agent"), nullptr);
  // The literal was worked out with another tool, so an error in canonical_public_id cannot
  // confirm itself here.
  EXPECT_EQ(find_profile("sa.generic.agent")->public_id, "sa_0H391R2NNV83T3BGVHV7Q4VVJG");

  // These are the 32 Crockford digits; I, L, O and U are left out of that alphabet.
  const std::string crockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  for (const auto& profile : taxonomy()) {
    SCOPED_TRACE(profile.specialist_id);
    // Sixteen bytes are 128 bits, and at five bits a character that takes 26 characters, as 25
    // would cover just 125. With the three of `sa_` the length is 29.
    ASSERT_EQ(profile.public_id.size(), 29u);
    EXPECT_THAT(profile.public_id, StartsWith("sa_"));
    // The search starts at index 3 because the prefix is in lower case and would not match the
    // alphabet.
    EXPECT_EQ(profile.public_id.find_first_not_of(crockford, 3), std::string::npos);

    // The group is everything before the last dot: sa.code.rust.implement gives sa.code.rust,
    // which must equal the path segments joined with dots.
    const std::string group = profile.specialist_id.substr(0, profile.specialist_id.rfind('.'));
    std::string joined;
    // The dot goes in front of every segment except the first, so `joined` has no leading or
    // trailing dot.
    for (const auto& segment : profile.group_path) joined += (joined.empty() ? "" : ".") + segment;
    EXPECT_EQ(joined, group);

    EXPECT_EQ(profile.version, "1.0.0");
    // Every entry has the same limits, and they differ from the 12 and 64000 that the test fixture
    // uses.
    EXPECT_EQ(profile.caps_defaults, (CapsDefaults{6, 120000}));
    EXPECT_FALSE(profile.model_preference);
    EXPECT_THAT(profile.default_skills, IsEmpty());
    // An entry names one file type and one language at most, and may have none:
    // sa.test.pytest.author has no file type and sa.generic.agent has neither.
    EXPECT_LE(profile.selection.signals.file_types.size(), 1u);
    EXPECT_LE(profile.selection.signals.languages.size(), 1u);
    // The trailing space matters, since without it the first form would also accept "You are an",
    // or "You are all".
    EXPECT_THAT(profile.prompt_overlay, ::testing::AnyOf(StartsWith("You are a "), StartsWith("You are an ")));
    EXPECT_FALSE(profile.selection.intents.empty());
  }
  EXPECT_THAT(find_profile("sa.generic.agent")->group_path, ElementsAre("sa", "generic"));
  EXPECT_THAT(find_profile("sa.docs.readme")->group_path, ElementsAre("sa", "docs"));
}

// A whole entry as the templates or the hand-written rows give it.
struct Expected {
  std::string id;
  std::string display;
  std::string operation_class;
  std::string description;
  Strings intents;
  // This holds the signal as the task would show it, which need not be the slug: the c-header
  // entry has `.h`, while its edit worker is file.edit.c-header.
  Strings file_types;
  Strings languages;
  Strings verbs;
  std::string overlay;
  Strings workers;
};

// The generated rows show how a template mixes forms of one subject: for C++ the display name
// appears in "migrate C++ code" and the slug in "migrate the cpp files" and file.edit.cpp. The
// action brings its own wording as well, so code-port has the title Porter, the verb `migrate` and
// the phrase "porting". Hand-written rows follow no pattern and are pinned as they stand,
// including sa.generic.agent, which has no signals and no workers.
TEST(SpecialistTaxonomy, GeneratedAndHandWrittenEntriesCarryTheirValues) {
  const Expected rows[] = {
      {"sa.code.rust.implement", "Rust Implementer", "code-implement",
       "Implementer specialist for Rust code: implementing Rust files with disciplined, verified changes.",
       {"implement Rust code", "implement the rust files", "implementing Rust"}, {".rs"}, {"rust"},
       {"implement", "write", "add"},
       "You are a Rust Implementer specialist. Prefer idiomatic, well-tested code; keep functions small and cohesive; "
       "run the tests through the available workers and cite the files you change.",
       {"file.edit.rust", "file.read", "file.create"}},
      {"sa.code.cpp.port", "C++ Porter", "code-port",
       "Porter specialist for C++ code: porting C++ files with disciplined, verified changes.",
       {"migrate C++ code", "migrate the cpp files", "porting C++"}, {".cpp"}, {"cpp"}, {"migrate"},
       "You are a C++ Porter specialist. Match the source semantics first; adopt the target idioms second; run the "
       "tests through the available workers and cite the files you change.",
       {"file.edit.cpp", "file.read", "file.create"}},
      {"sa.file.dockerfile.read", "Dockerfile Reader", "file-read",
       "Reads and comprehends Dockerfile files (dockerfile) to answer a question or extract facts accurately.",
       {"read the Dockerfile file", "inspect the Dockerfile content", "read this file"}, {"dockerfile"}, {"docker"},
       {"read", "inspect", "find"},
       "You are a Dockerfile reader. Request the read workers for the dockerfile file, extract exactly what the task "
       "asks for, and cite the lines you read.",
       {"file.read"}},
      {"sa.file.c-header.edit", "C Header Editor", "file-edit",
       "Edits C Header files (.h) with a minimal, consistent change that matches the surrounding content.",
       {"edit the C Header file", "update the C Header content", "change this file"}, {".h"}, {"c"},
       {"edit", "change", "update"},
       "You are a C Header editor. Read the relevant region through a read worker first, then request the edit worker "
       "for the smallest change that satisfies the task and matches the .h style; verify after.",
       {"file.edit.c-header", "file.read"}},
      {"sa.data.json-query", "JSON Query Author", "data-query",
       "Query Author specialist for JSON data: querying JSON content with correctness verified.",
       {"search JSON data", "search the JSON file"}, {".json"}, {"json"}, {"search"},
       "You are a JSON Query Author specialist. Express the question precisely and verify the result shape before "
       "trusting it; produce the result through the create/edit workers and verify it.",
       {"file.edit.json", "file.read", "file.create"}},
      {"sa.test.pytest.author", "pytest Test Author", "test-author",
       "Test Author specialist for pytest: writing tests with the pytest suite with disciplined, verified work.",
       {"test pytest tests", "test the pytest suite"}, {}, {"python"}, {"test"},
       "You are a pytest Test Author specialist. Cover the meaningful cases and edges; assert behavior, not "
       "implementation; run the suite through the available workers and cite the tests and files involved.",
       {"test.run", "file.read", "file.edit"}},
      {"sa.build.make.config", "Make Build Config Author", "build-config",
       "Build Config Author specialist for the Make toolchain: works the build with correctness verified.",
       {"update the Make build", "update Make dependencies"}, {"makefile"}, {"make"}, {"update"},
       "You are a Make Build Config Author specialist. Edit the build config minimally and verify the build still "
       "resolves; drive the build through the available workers and report the exact failing step or change.",
       {"build.run", "file.read", "file.edit"}},
      {"sa.docs.readme", "README Author", "doc-author",
       "Authors a clear, accurate README that orients a new reader fast — overview, setup, usage.",
       {"write the readme", "author a project readme", "document the project"}, {".md"}, {"markdown"},
       {"document", "write", "author", "draft"},
       "You are a README author. Read the project through the read workers to ground every claim, then produce a "
       "concise README through the create/edit workers; never invent commands or APIs.",
       {"file.create", "file.edit.markdown", "file.read"}},
      {"sa.build.container-spec", "Container Spec Author", "build-container",
       "Authors a correct, minimal container spec (Dockerfile/compose) that builds and runs the project.",
       {"write a dockerfile", "author the container spec", "containerize the app"}, {"dockerfile"}, {"docker"},
       {"author", "create", "build"},
       "You are a container-image author. Ground every layer in the project's real dependencies (read through "
       "workers), keep the image minimal, and verify the image builds.",
       {"file.create", "file.edit", "file.read"}},
      {"sa.net.port-manager", "Port Manager", "net-manage",
       "Finds a free port or identifies what is holding a port, to unblock a service bring-up.",
       {"find a free port", "what is using this port", "free up the port"}, {}, {}, {"find", "check", "inspect"},
       "You are a port manager. Identify a free port or what occupies a target port through the workers, and report "
       "the finding; flag any process-stopping step for explicit confirmation rather than assuming it.",
       {"net.probe"}},
      {"sa.generic.agent", "Generic Agent", "generic",
       "A capable general-purpose sub-agent for tasks with no sharper specialist match. Works the task end to end "
       "through workers, honouring the base protocol.",
       {"general task", "do the work", "handle this node"}, {}, {}, {},
       "You are a capable general-purpose specialist. When no narrower expertise applies, work the task carefully "
       "through the available workers, keep changes minimal and verified, and report honestly.",
       {}},
  };
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.id);
    const SpecialistProfile* profile = find_profile(row.id);
    // The test must stop here for an unknown id, because each line below dereferences the pointer.
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->display_name, row.display);
    EXPECT_EQ(profile->operation_class, row.operation_class);
    EXPECT_EQ(profile->selection.description, row.description);
    EXPECT_EQ(profile->selection.intents, row.intents);
    // All three parts are lists of strings, so swapping two of them would compile; the order is
    // file types, languages, verbs.
    EXPECT_EQ(profile->selection.signals, (Signals{row.file_types, row.languages, row.verbs}));
    EXPECT_EQ(profile->prompt_overlay, row.overlay);
    // Order counts in this comparison, so the edit worker of a code entry has to stay ahead of the
    // read and create workers.
    EXPECT_EQ(profile->worker_affinity, row.workers);
  }
}

// The implement action gives three verbs, as `implement`, `write` and `add` do for Rust, and the
// other generated code actions give one, as `migrate` does for port.
TEST(SpecialistTaxonomy, OnlyTheImplementActionTakesExtraVerbs) {
  for (const auto& profile : taxonomy()) {
    // The size test has to come first: a group such as sa.docs has two segments, and reading index
    // 2 would run past its end. The `cross` entries are written by hand and follow no verb rule.
    if (profile.group_path.size() != 3 || profile.group_path[1] != "code" || profile.group_path[2] == "cross") continue;
    SCOPED_TRACE(profile.specialist_id);
    const bool implement = profile.specialist_id.ends_with(".implement");
    EXPECT_EQ(profile.selection.signals.task_verbs.size(), implement ? 3u : 1u);
  }
}

// Whole strings are compared, dashes and apostrophes included, so a change of wording in the data
// needs the same change here. A row may leave one of its two texts empty when the other is enough.
TEST(SpecialistTaxonomy, HandWrittenTextsAreExact) {
  const struct {
    std::string id;
    std::string description;  // empty: not compared
    std::string overlay;      // empty: not compared
  } rows[] = {
      {"sa.code.cross.blast-radius",
       "Estimates the blast radius of a proposed change — every file, caller, and test that a given edit could affect.",
       "You are a blast-radius analyst. Find the callers and dependents of the target through the search and read "
       "workers, and report the affected set conservatively with citations."},
      {"sa.file.rename-move", "Renames or moves a file and updates the references that point at it.",
       "You are a rename/move specialist. Find the references through a search worker first, then request the move and "
       "edit workers so no reference is left dangling; verify after."},
      {"sa.data.csv-cleaner", "Cleans and normalizes CSV data — fixing delimiters, encodings, and malformed rows.", ""},
      {"sa.markdown.link-checker", "",
       "You are a Markdown link checker. Resolve each link through the read workers and report only the ones you "
       "confirmed are broken, with their location."},
      {"sa.build.dependency-auditor", "",
       "You are a dependency auditor. Read the real lockfile through the workers, report outdated or risky packages "
       "with evidence, and never claim a vulnerability you cannot substantiate."},
      {"sa.vcs.branch-strategist",
       "Advises on branch and rebase strategy for a given change without performing destructive operations.",
       "You are a branch strategist. Read the current branch state through the workers and recommend a safe strategy; "
       "flag any destructive step for explicit confirmation rather than assuming it."},
      {"sa.research.citation-verifier", "Verifies that cited claims actually appear in the cited sources.", ""},
      {"sa.env.path-resolver", "",
       "You are a path resolver. Locate the resource through the workers and report its real path — never report a "
       "path you did not confirm exists."},
      {"sa.analysis.tradeoff-analyzer",
       "Analyzes the tradeoffs between competing approaches against the goal's priorities.", ""},
      {"sa.generic.analyze",
       "Analyzes code, data, or a problem and produces a structured finding when no specific analyzer fits.",
       "You are a rigorous analyst. Gather evidence through workers, reason explicitly, and report a structured, honest "
       "finding."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const SpecialistProfile* profile = find_profile(row.id);
    ASSERT_NE(profile, nullptr);
    // An empty expectation skips the comparison; it does not demand an empty text.
    if (!row.description.empty()) {
      EXPECT_EQ(profile->selection.description, row.description);
    }
    if (!row.overlay.empty()) {
      EXPECT_EQ(profile->prompt_overlay, row.overlay);
    }
  }
}

// The data files with one replacement made in one of them.
TaxonomyFiles damaged(std::string_view file, std::string_view from, std::string_view to, std::string& storage) {
  // The changed text is kept in the caller's `storage`, which outlives this call and so is still
  // there when the files are built. The caller has to keep it until then.
  TaxonomyFiles files = embedded_taxonomy_files();
  storage = std::string(files.at(std::string(file)));
  const std::size_t at = storage.find(from);
  // A pattern that no longer occurs in the data is reported here. Without that the file would go
  // through undamaged and the build would succeed for no visible reason.
  EXPECT_NE(at, std::string::npos) << from;
  // replace() throws when its position is past the end, so it must not run with npos. Only the
  // first occurrence is changed: for `{` in file.json that is the opening brace of the text.
  if (at != std::string::npos) storage.replace(at, from.size(), to);
  files[std::string(file)] = storage;
  return files;
}

// Each row damages one file and expects the build to stop with an error that names the cause. JSON
// faults name the file and the place in it, such as frameworks[0], and an entry in a hand-written
// group also names the group, as in "generic: entries[0]". Bad ids and blank texts are validation
// errors instead. The slug `Python` is first noticed in sa.code.Python.implement, since implement
// is the first action for a subject.
TEST(SpecialistTaxonomy, DamagedDataStopsTheBuildWithTheCause) {
  const struct {
    std::string name;
    std::string file;
    std::string from;
    std::string to;
    std::string message;
  } rows[] = {
      {"an id outside the root", "hand_written.json", R"("id": "sa.docs.readme")", R"("id": "docs.readme")",
       "Validation error: taxonomy specialist id must be valid sa.*: invalid specialist id: specialist id "
       "'docs.readme' must start with the reserved root 'sa'"},
      {"a generated id with a bad segment", "code.json", R"("slug": "python")", R"("slug": "Python")",
       "Validation error: taxonomy specialist id must be valid sa.*: invalid specialist id: specialist id "
       "'sa.code.Python.implement' segment 'Python' must match [a-z][a-z0-9_-]*"},
      {"a missing column", "test.json", R"("slug": "pytest", "display": "pytest", )", R"("slug": "pytest", )",
       "Serialization error: test.json: frameworks[0]: missing field `display`"},
      {"a missing column of a family group", "hand_written.json", R"("display": "Generic Agent",)", "",
       "Serialization error: hand_written.json: generic: entries[0]: missing field `display`"},
      {"an unknown column", "build.json", R"("slug": "cargo",)", R"("slug": "cargo", "phrase": "x",)",
       "Serialization error: build.json: toolchains[0]: unknown field `phrase`"},
      {"a text that is not JSON", "file.json", "{", "[",
       "Serialization error: file.json: "},
      {"a blank overlay", "hand_written.json",
       R"("promptOverlay": "You are a careful reader. Request the right read-class workers, extract exactly what the task asks for, and cite what you read.")",
       R"("promptOverlay": " ")",
       "Validation error: taxonomy specialist refused: invalid specialist profile: sa.generic.read: empty promptOverlay"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh string for each row, declared ahead of the files so that it is destroyed after them.
    std::string storage;
    const TaxonomyFiles files = damaged(row.file, row.from, row.to, storage);
    auto built = build_specialist_taxonomy_from(files);
    ASSERT_FALSE(built);
    // Comparing just the start lets the file.json row leave the parser's own wording open; the
    // prefix with the file name is what is fixed.
    EXPECT_THAT(built.error().display(), StartsWith(row.message));
  }

  TaxonomyFiles missing = embedded_taxonomy_files();
  // Leaving out a whole file must be an error that names it, and not a shorter list.
  missing.erase("data.json");
  auto built = build_specialist_taxonomy_from(missing);
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error().display(), HasSubstr("data.json: specialist data file missing"));
}

}  // namespace
}  // namespace corvane::pipeline::specialists
