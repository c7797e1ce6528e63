// Every file the engine replaces whole survives a SIGKILL at any moment of its writer: after
// each of 100 kills the file reads through the engine's own reader and holds either the last
// finished write or the one the writer was inside, and the only other files left beside it are
// the writer's temporaries, which no reader picks up.
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include <cctype>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/session_store.h"
#include "config/trust_store.h"
#include "flow/mission_store.h"
#include "loops/loop_store.h"
#include "memory/learning_memory.h"
#include "model/catalog/model_catalog.h"
#include "model/store/store_index.h"
#include "model/store_layout.h"
#include "pipeline/graph/plan_document.h"
#include "pipeline/graph/plan_store.h"
#include "platform/atomic_file.h"
#include "published_config/config_cache.h"
#include "published_config/config_document.h"
#include "reliability/kill_loop.h"
#include "secrets/env_vault.h"
#include "telemetry/telemetry.h"
#include "threads/thread_store.h"
#include "update/staged_update.h"

namespace corvane::reliability {
namespace {

namespace fs = std::filesystem;

// Each kill is followed by a read through the engine, so the suite's run time grows with this
// number times the number of cases.
constexpr int kAtomicKills = 100;

// One file under test, treated as a counter: `write` stores version n in some field and `read`
// gives that number back, so the kill loop needs no knowledge of the format. `read` gives nothing
// when the file is unreadable or has the wrong shape. The path is a function, so CORVANE_HOME is
// looked up at each call rather than when the tests are registered.
struct AtomicFileCase {
  const char* name;
  std::function<fs::path()> path;
  std::function<void(std::int64_t)> write;      // writes version n through the engine's writer
  std::function<std::optional<std::int64_t>()> read;  // the version the engine's reader sees
};

// The number after `prefix`: "1.0.7" with "1.0." gives 7. Text without the prefix gives -1, which
// is still a value, so such a file passes the has_value check and fails at the version comparison.
// A prefix with no number after it makes std::stoll throw.
std::int64_t version_of(const std::string& text, std::string_view prefix) {
  if (text.rfind(prefix, 0) != 0) return -1;
  return std::stoll(text.substr(prefix.size()));
}

threads::ThreadStore thread_store() { return threads::ThreadStore(fs::path(std::getenv("CORVANE_HOME")) / "threads"); }

// The id has to match the `t-killed` folder that the case's path, writer and reader name.
// `message_count` is the field read back; the title changes with it but is not looked at.
threads::ThreadMeta meta_version(std::int64_t n) {
  threads::ThreadMeta meta;
  meta.id = "t-killed";
  meta.title = fmt::format("v{}", n);
  meta.created_at = "2025-03-01T09:15:02.120+00:00";
  meta.updated_at = "2025-03-01T09:15:02.120+00:00";
  meta.message_count = static_cast<std::uint32_t>(n);
  return meta;
}

// One entry with the version in its name. Everything else stays fixed, and the case's reader takes
// any entry count other than one as unreadable.
model::Catalog catalog_version(std::int64_t n) {
  model::CatalogEntry entry;
  entry.id = "local-1";
  entry.name = fmt::format("v{}", n);
  entry.provider.variant = model::Provider::Ollama{};
  entry.base_url = "http://127.0.0.1:11434";
  entry.model = "llama3:8b";
  entry.created_at = "2025-03-01T09:15:02Z";
  return model::Catalog{{entry}};
}

// The start of an x86-64 ELF executable: what a staged release must look like.
std::string elf_bytes() {
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one. The length passed is 1 + 3 + 3 = 7 bytes.
  std::string bytes("\x7f" "ELF\x02\x01\x01", 7);
  // Grows the string with zero bytes first, so that offset 18 exists when it is set below.
  bytes.resize(64, '\0');
  bytes[18] = '\x3e';
  return bytes;
}

// CORVANE_HOME must be set before the path helpers here run: std::getenv gives null for an unset
// name, and a path cannot be built from null.
fs::path home() { return fs::path(std::getenv("CORVANE_HOME")); }

// A single root node whose task carries the version; plan_on_disk insists on exactly one node
// before it reads that task.
pipeline::ExecutionGraph plan_version(std::int64_t n) {
  pipeline::PlanNode root = pipeline::synthetic_plan_node("root", fmt::format("v{}", n));
  root.type = pipeline::PlanNodeType::Root;
  return pipeline::ExecutionGraph{"p-killed", 1, {root}};
}

std::optional<std::int64_t> plan_on_disk() {
  auto text = platform::read_whole_file(home() / "plans" / "p-killed" / "plan.json");
  // Two levels to check: the read may have failed, or it may have succeeded with nothing to
  // return. Both count as unreadable.
  if (!text || !*text) return std::nullopt;
  auto graph = pipeline::deserialize_execution_graph(**text);
  if (!graph || graph->nodes.size() != 1) return std::nullopt;
  return version_of(graph->nodes[0].task, "v");
}

fs::path memory_dir() { return home() / "memory"; }

// A bound memory whose one pattern, playbook, fact and prompt variant each carry `n` in a count.
std::shared_ptr<memory::LearningMemory> memory_version(std::int64_t n) {
  const auto count = static_cast<std::uint32_t>(n);
  // Built afresh for each write, so whatever a saver puts on disk comes from version n and not
  // from an object left over from an earlier one.
  auto memory = std::make_shared<memory::LearningMemory>();
  memory::BehaviorPattern pattern;
  pattern.id = "pat_killed";
  pattern.trigger = {"fix tests", "fix the tests", "global"};
  pattern.action.kind = memory::PatternAction::HintAgent{"run make test"};
  pattern.trigger_count = count;
  memory::PersistedPatterns patterns;
  patterns.patterns = {pattern};
  memory->replace_behavior_patterns(patterns);
  memory::Playbook playbook;
  playbook.id = "pb_killed";
  playbook.success_count = count;
  memory->replace_playbooks({playbook});
  // The count lands in `support_count` here and in `trials` below, the fields the two readers
  // return.
  memory->replace_semantic_facts({{"f1", memory::FactCategory::Preference, "I prefer tabs", std::nullopt, 0.45f, count, {}, {}}});
  memory->replace_prompt_variants({{"v1", "plan", "be brief", count, 0, {}, {}}});
  // The pattern saver creates the folder on a usual save-all; the fact and variant savers
  // expect it, as `write_file_atomic` creates no directories.
  fs::create_directories(memory_dir());
  memory->attach_memory_dir(memory_dir());
  return memory;
}

flow::MissionStore mission_store() { return flow::MissionStore{home() / "missions"}; }

flow::Mission mission_version(std::int64_t n) {
  flow::Mission mission;
  mission.mission_id = "msn_killed";
  mission.thread_id = "t-killed";
  mission.goal_digest = std::string(64, 'a');
  mission.created_at_unix = 1'700'000'000;
  // The only field that moves with the version, and the one the case reads back.
  mission.updated_at_unix = n;
  return mission;
}

// One entry whose size carries the version; schema 1, so loading it never migrates.
model::StoreIndex store_index_version(std::int64_t n) {
  model::StoreIndex index;
  index.schema_version = 1;
  index.entries.push_back(model::StoreEntry{.key = "hub:killed", .file = "killed.gguf", .size_bytes = static_cast<std::uint64_t>(n)});
  return index;
}

// The count the memory document at `path` holds, read by `count_in`.
template <typename Read, typename Count>
std::optional<std::int64_t> memory_count(const fs::path& path, Read read, Count count_in) {
  auto text = platform::read_whole_file(path);
  if (!text || !*text) return std::nullopt;
  auto document = read(**text);
  if (!document) return std::nullopt;
  // `count_in` returns an optional too, so a document that parses but does not hold exactly one
  // item still ends as unreadable.
  return count_in(*document);
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const AtomicFileCase& file, std::ostream* out) { *out << file.name; }

// A run record of some size (a few hundred iterations), so that a kill can land inside its
// write; its `startedAt` carries the version.
void save_run_version(std::int64_t n) {
  auto store = loops::open_loop_store(home() / "loops");
  // A store that does not open means nothing is written; if that happens for version 0, the
  // read-back check at the start of the test stops the case.
  if (!store) return;
  loops::LoopRun run = loops::new_loop_run("nightly", "run_killed", n);
  // The case's reader refuses a run with any other number of iterations than 300, so the two
  // numbers have to change together.
  for (std::uint32_t seq = 1; seq <= 300; ++seq) {
    run.iterations.push_back({seq, fmt::format("run_killed_it{}", seq), {42, "complex"}, "done", "a reply of a turn"});
  }
  (void)loops::save_loop_run(*store, run);
}

// Writers drop their results, since a version that did not land shows when the file is read back.
// Readers of documents that hold a list check its size first, so an empty object is not mistaken
// for a version. stats.json is the odd one: its writer ignores n and adds one to a running count,
// which serves as the version.
std::vector<AtomicFileCase> cases() {
  return {
      {"trust.json", [] { return fs::path(std::getenv("CORVANE_HOME")) / "trust.json"; },
       [](std::int64_t n) { (void)config::save_trust_store(config::TrustStore{{fmt::format("/v{}", n)}}); },
       []() -> std::optional<std::int64_t> {
         auto store = config::load_trust_store();
         if (store.dirs.size() != 1) return std::nullopt;
         return version_of(store.dirs[0], "/v");
       }},
      {"the vault", [] { return secrets::env_vault_path(); },
       [](std::int64_t n) { (void)secrets::save_env_vault({{"scope", {{"NAME", fmt::format("v{}", n)}}}}); },
       []() -> std::optional<std::int64_t> {
         auto vault = secrets::load_env_vault();
         // Both keys are looked up before `vault[...]` is used, because operator[] inserts an
         // empty value for a missing key, and version_of would turn that into -1 instead of
         // nothing.
         if (!vault.count("scope") || !vault["scope"].count("NAME")) return std::nullopt;
         return version_of(vault["scope"]["NAME"], "v");
       }},
      {"auth.json", [] { return account::auth_session_path(); },
       [](std::int64_t n) {
         account::AuthSession session;
         session.uid = "u1";
         session.email = "a@example.com";
         session.id_token = "id";
         session.refresh_token = "refresh";
         session.api_key = "k";
         // Moves with the version as well, but `obtained_at` is the field read back.
         session.expires_at = 4000000000 + n;
         session.obtained_at = n;
         (void)account::save_auth_session(session);
       },
       []() -> std::optional<std::int64_t> {
         auto session = account::load_auth_session();
         if (!session) return std::nullopt;
         return session->obtained_at;
       }},
      {"meta.json", [] { return thread_store().root() / "t-killed" / "meta.json"; },
       [](std::int64_t n) {
         // Does nothing once the folder exists, so only the first write creates it.
         fs::create_directories(thread_store().root() / "t-killed");
         (void)threads::write_thread_meta(thread_store(), meta_version(n));
       },
       []() -> std::optional<std::int64_t> {
         auto meta = threads::read_thread_meta(thread_store(), "t-killed");
         if (!meta) return std::nullopt;
         return meta->message_count;
       }},
      {"catalog.json", [] { return model::model_catalog_path(); },
       [](std::int64_t n) { (void)model::save_model_catalog(catalog_version(n)); },
       []() -> std::optional<std::int64_t> {
         auto entries = model::load_model_catalog();
         if (entries.size() != 1) return std::nullopt;
         return version_of(entries[0].name, "v");
       }},
      {"mission.json", [] { return mission_store().root / "msn_killed" / "mission.json"; },
       [](std::int64_t n) {
         // The mission is created once and saved from then on: the test writes version 0 before
         // its loop, and the loop's versions start at 1.
         if (n == 0) {
           (void)flow::create_mission(mission_store(), mission_version(n));
         } else {
           (void)flow::save_mission(mission_store(), mission_version(n));
         }
       },
       []() -> std::optional<std::int64_t> {
         auto mission = flow::load_mission(mission_store(), "msn_killed");
         if (!mission || !*mission) return std::nullopt;
         return (*mission)->updated_at_unix;
       }},
      {"index.json", [] { return model::models_dir() / "index.json"; },
       [](std::int64_t n) { (void)model::save_store_index(store_index_version(n)); },
       []() -> std::optional<std::int64_t> {
         auto index = model::load_store_index();
         if (index.entries.size() != 1) return std::nullopt;
         return static_cast<std::int64_t>(index.entries[0].size_bytes);
       }},
      {"pending.json", [] { return update::pending_update_path(); },
       [](std::int64_t n) { (void)update::stage_update(fmt::format("1.0.{}", n), elf_bytes(), ""); },
       []() -> std::optional<std::int64_t> {
         auto pending = update::read_pending_update();
         if (!pending) return std::nullopt;
         return version_of(pending->version, "1.0.");
       }},
      {"the configuration cache", [] { return published_config::config_cache_path(); },
       [](std::int64_t n) {
         published_config::ResolvedConfig config;
         config.config_id = "cfg-1";
         config.version = fmt::format("v{}", n);
         // `n` goes in as the fetch time, which is what the reader returns. The reader has to ask
         // for the same "key-1"; the version text inside the configuration changes too but is not
         // compared.
         published_config::write_config_cache("key-1", n, "etag", config);
       },
       []() -> std::optional<std::int64_t> {
         auto entry = published_config::read_config_cache_entry("key-1");
         if (!entry) return std::nullopt;
         return entry->fetched_at;
       }},
      {"plan.json", [] { return home() / "plans" / "p-killed" / "plan.json"; },
       [](std::int64_t n) { (void)pipeline::write_plan_document(home(), plan_version(n)); }, plan_on_disk},
      {"state.json", [] { return home() / "plans" / "p-killed" / "state.json"; },
       [](std::int64_t n) {
         (void)pipeline::save_plan_state(home(), pipeline::PlanState{"p-killed", {fmt::format("v{}", n)}, {}, ""});
       },
       []() -> std::optional<std::int64_t> {
         auto state = pipeline::load_plan_state(home(), "p-killed");
         if (!state || state->completed_nodes.size() != 1) return std::nullopt;
         return version_of(state->completed_nodes[0], "v");
       }},
      {"patterns.json", [] { return memory_dir() / "memory_v2" / "patterns.json"; },
       [](std::int64_t n) { (void)memory_version(n)->save_behavior_patterns(); },
       []() -> std::optional<std::int64_t> {
         return memory_count(memory_dir() / "memory_v2" / "patterns.json", memory::read_persisted_patterns,
                             [](const memory::PersistedPatterns& d) -> std::optional<std::int64_t> {
                               if (d.patterns.size() != 1) return std::nullopt;
                               return d.patterns[0].trigger_count;
                             });
       }},
      {"playbooks.json", [] { return memory_dir() / "memory_v2" / "playbooks.json"; },
       [](std::int64_t n) { (void)memory_version(n)->save_playbooks(); },
       []() -> std::optional<std::int64_t> {
         return memory_count(memory_dir() / "memory_v2" / "playbooks.json", memory::read_persisted_playbooks,
                             [](const memory::PersistedPlaybooks& d) -> std::optional<std::int64_t> {
                               if (d.playbooks.size() != 1) return std::nullopt;
                               return d.playbooks[0].success_count;
                             });
       }},
      {"semantic_facts.json", [] { return memory_dir() / "semantic_facts.json"; },
       [](std::int64_t n) { (void)memory_version(n)->save_semantic_facts(); },
       []() -> std::optional<std::int64_t> {
         return memory_count(memory_dir() / "semantic_facts.json", memory::read_semantic_facts_document,
                             [](const std::vector<memory::SemanticFact>& d) -> std::optional<std::int64_t> {
                               if (d.size() != 1) return std::nullopt;
                               return d[0].support_count;
                             });
       }},
      {"prompt_variants.json", [] { return memory_dir() / "prompt_variants.json"; },
       [](std::int64_t n) { (void)memory_version(n)->save_prompt_variants(); },
       []() -> std::optional<std::int64_t> {
         return memory_count(memory_dir() / "prompt_variants.json", memory::read_prompt_variants_document,
                             [](const std::vector<memory::PromptVariant>& d) -> std::optional<std::int64_t> {
                               if (d.size() != 1) return std::nullopt;
                               return d[0].trials;
                             });
       }},
      {"a loop run file", [] { return home() / "loops" / "runs" / "run_killed.json"; }, save_run_version,
       []() -> std::optional<std::int64_t> {
         auto run = loops::load_loop_run(loops::LoopStore{home() / "loops"}, "run_killed");
         // The start time alone could be right in a record that lost part of its list; the
         // iteration count shows that the whole run was read.
         if (!run || run->iterations.size() != 300) return std::nullopt;
         return run->started_at;
       }},
      {"stats.json", [] { return fs::path(); },  // the usage directory's name is the reader's own
       [](std::int64_t) { telemetry::add_lines_written(1); },
       []() -> std::optional<std::int64_t> { return static_cast<std::int64_t>(telemetry::load_lines_written()); }},
  };
}

// Matches `.tmp` anywhere in the name, so a name with more text after it is accepted as well as a
// plain suffix.
bool is_temporary(const fs::path& path) { return path.filename().string().find(".tmp") != std::string::npos; }

class AtomicFilesUnderKill : public ::testing::TestWithParam<AtomicFileCase> {};

TEST_P(AtomicFilesUnderKill, HoldsTheOldOrTheNewContent) {
  const AtomicFileCase& file = GetParam();
  unsigned seed = std::random_device{}();
  // Shown with each failure in this scope, so the same random sequence can be drawn again; where a
  // kill lands in a write still depends on timing.
  SCOPED_TRACE(fmt::format("random seed {}", seed));
  std::mt19937 random(seed);
  {
    // Version 0 is on disk before the first kill; stats.json counts from nothing.
    file.write(0);
    // Read back instead of being taken as 0, because stats.json counts calls: its first write
    // leaves 1, and the loop then goes on from 2. An unreadable file becomes -1, the same value
    // version_of gives for a wrong prefix, and the next check stops on either.
    std::int64_t on_disk = file.read().value_or(-1);
    ASSERT_GE(on_disk, 0) << "the file does not read back after a plain write";
    for (int kill = 0; kill < kAtomicKills; ++kill) {
      std::int64_t finished = run_and_kill(on_disk + 1, file.write, random);
      std::optional<std::int64_t> seen = file.read();
      ASSERT_TRUE(seen.has_value()) << "unreadable after kill " << kill;
      // With version 7 finished and the kill inside version 8, a 7 means the old content stayed
      // and an 8 means the replacement had already landed. A 6 would mean that a finished write
      // was lost.
      ASSERT_TRUE(*seen == finished || *seen == finished + 1)
          << "after kill " << kill << " the file holds version " << *seen << "; the writer had finished "
          << finished;
      // Goes on from what the file holds, not from `finished`: if 8 landed though only 7 was
      // finished, the next writer starts at 9. Starting at 8 again would put stats.json one ahead
      // of the numbers, as each of its writes adds one whatever it is passed.
      on_disk = *seen;
    }
    fs::path target = file.path();
    // stats.json gives an empty path, so no folder is searched for its leftovers.
    if (target.empty() || !fs::exists(target.parent_path())) return;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      std::string name = entry.path().filename().string();
      // Only names that contain the target's own name are looked at, so another document in the
      // same folder, such as state.json beside plan.json, does not count as a leftover.
      if (name.find(target.filename().string()) == std::string::npos || entry.path() == target) continue;
      // A file replaced by exchange keeps its spare for the next replacement: never read as data.
      if (entry.path() == platform::spare_path_for(target)) continue;
      EXPECT_TRUE(is_temporary(entry.path())) << "left beside " << target << ": " << name;
    }
  }
}

// GoogleTest accepts letters, digits and underscores in a parameter's name, so "the vault" turns
// into the_vault. Two cases whose names differ only in punctuation would clash. The cast is needed
// because std::isalnum is undefined for negative char values.
std::string case_name(const ::testing::TestParamInfo<AtomicFileCase>& info) {
  std::string name;
  for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// A new row in cases() is enough to put another file through the kill loop, under the name
// case_name makes from it.
INSTANTIATE_TEST_SUITE_P(EveryAtomicFile, AtomicFilesUnderKill, ::testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace corvane::reliability
