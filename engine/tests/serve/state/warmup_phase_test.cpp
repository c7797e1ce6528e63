/*
 * Runs the boot's warm-up phase to its verdict and checks everything it leaves behind: the ledger,
 * the status lines, the published documents, the store index and the model files. Most tests go
 * through run(), which plugs in a scripted fetcher in place of downloads; the last one leaves the
 * fetcher empty, so the phase uses its own against a fake hub. Ledger rows left by one run are
 * input to the next, so a test prepares state by saving a ledger or installing models before it
 * calls the phase. Pauses between attempts are recorded and not slept.
 */
#include "serve/boot/models_phase.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "link/status_hub.h"
#include "model/store/store_index.h"
#include "model/role_models/builtin_model_source.h"
#include "model/builtin_role_models.h"
#include "model/registry/registry_origins.h"
#include "model/store/store_key.h"
#include "published_config/model_spec.h"
#include "serve/warmup/warmup_models.h"
#include "support/builtin_model_store.h"
#include "support/eventually.h"
#include "support/fake_model_hub.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {
namespace fs = std::filesystem;
using corvane::testing::eventually;
using corvane::testing::read_text;
using corvane::testing::write_text;
using model::WarmupItem;
using published_config::ResolvedConfig;
using published_config::state::ConfigStateKey;
using published_config::state::config_state_key;
using std::chrono::milliseconds;

// Must cover the slots that can need a local model, because a slot without a binding takes its
// built-in model and would add an item to every test.
constexpr std::array<const char*, 11> kSlots = {"complexityAnalyzer", "planner",  "planOrchestrator", "agent",
                                                "subAgent",           "delegator", "subDelegator",     "reviewer",
                                                "summarizer",         "docResearcher", "codeResearcher"};

// A fetcher that answers each id from a script (a failure text, or none for success, one per
// attempt; success once the script runs out), records every call, and can hold callers until
// the test opens the gate.
class ScriptedFetcher {
 public:
  // Replaces whatever is left of an earlier script for the same id. The lock is needed because the
  // fetcher may be running on the phase's worker threads.
  void script(std::string id, std::vector<std::optional<std::string>> answers) {
    std::lock_guard lock(mutex_);
    scripts_[std::move(id)] = std::move(answers);
  }
  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = false;
  }
  // Grants a number of passes and leaves the gate closed, so exactly that many callers get through
  // and later ones are held again.
  void open_gate(size_t callers) {
    {
      std::lock_guard lock(mutex_);
      passes_ += callers;
    }
    // All waiters are woken because one call can grant several passes. The lock is already
    // released here, so they do not wake up only to block on it.
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can look at the calls while workers are still
  // adding to them.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  ResourceFetcher fetcher() {
    // The function captures `this`, so the scripted fetcher must outlive each phase that uses it.
    return [this](const WarmupItem& item, std::stop_token) -> std::optional<std::string> {
      std::unique_lock lock(mutex_);
      // Recorded before the wait, so callers held at the gate are counted too; the test of the
      // limit of four depends on it.
      calls_.push_back(item.id);
      // The condition is checked before sleeping as well, so a pass granted before the caller
      // arrives is not lost. The stop token is not watched: only the gate lets a held caller go.
      changed_.wait(lock, [&] { return gate_open_ || passes_ > 0; });
      // A pass is used up only while the gate is closed. With an open gate the unsigned counter
      // may be zero and would wrap round.
      if (!gate_open_) --passes_;
      // An id without a script gets an empty one here and therefore succeeds.
      auto& answers = scripts_[item.id];
      if (answers.empty()) return std::nullopt;
      // Copied before the erase, which destroys the element it came from.
      auto answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }

 private:
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::optional<std::string>>> scripts_;
  std::vector<std::string> calls_;
  bool gate_open_ = true;
  size_t passes_ = 0;
};

json::Value cloud_entry() { return {{"id", "cloud"}, {"provider", "cloud"}, {"modelIdentifier", "gpt-x"}}; }

json::Value local_entry(std::string id, std::string ref, std::optional<std::string> digest) {
  json::Value source = {{"kind", "gguf"}, {"ref", ref}};
  // Without a digest the key is left out entirely, which is different from an empty digest.
  if (digest) source["digest"] = *digest;
  return {{"id", id}, {"provider", "hf"}, {"source", source}};
}

// Every slot bound to the cloud entry except those in `bound`.
json::Value models(std::vector<json::Value> entries, std::map<std::string, std::string> bound = {}) {
  json::Value roles = json::Value::object();
  for (const char* slot : kSlots) roles[slot] = bound.contains(slot) ? bound[slot] : "cloud";
  // Adds the entry that the default bindings name. Without it they would point to no entry and
  // fall back to built-in models.
  entries.push_back(cloud_entry());
  return {{"items", entries}, {"roles", roles}};
}

// Carries no digest, yet the key made from it also matches an entry that declares "b3:aa": for
// such a ref the digest is not part of the store key.
published_config::ModelSource warmup_gguf_source(std::string ref) {
  published_config::ModelSource source;
  source.ref = std::move(ref);
  return source;
}

class WarmupPhaseTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp;
  fs::path models_dir = temp.path() / "models";
  ScopedEnv state_env{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  ScopedEnv models_env{"CORVANE_MODELS_DIR", models_dir.string()};
  ScopedEnv config_env{"CORVANE_CONFIG_DIR", (temp.path() / "config").string()};
  // Items are prepared on several threads, so two of them may ask for a pause at the same time.
  std::mutex pause_mutex;
  std::vector<milliseconds> pauses;
  ScopedSeams seams{{.pause_for = [this](std::chrono::steady_clock::duration d) {
    std::lock_guard lock(pause_mutex);
    pauses.push_back(std::chrono::duration_cast<milliseconds>(d));
  }}};
  ScriptedFetcher scripted;
  // Nothing reaches the public hub: the fetcher's own downloads ask this one.
  corvane::testing::FakeModelHub hub;
  ScopedEnv production_env{"CORVANE_ENV", std::nullopt};
  // Needs the hub's origin, so the hub has to be declared before it.
  ScopedEnv hub_env{std::string(model::registry::kHubOriginVariable), hub.origin()};
  ConfigStateKey key = config_state_key("cfg", "3");
  std::vector<std::string> bound;
  // Subscribed before any run starts, so the first document of a run is seen as well.
  link::EngineStatusHub::Subscription statuses = link::subscribe_engine_status();

  ResolvedConfig config(json::Value model_value, std::map<std::string, std::vector<std::string>> selections = {}) {
    ResolvedConfig out;
    out.config_id = "cfg";
    out.version = "3";
    out.models = std::move(model_value);
    out.selections = json::Value::object();
    // Each map key is a selection kind, such as "skills", and its ids become a JSON array.
    for (auto& [kind, ids] : selections) out.selections[kind] = ids;
    return out;
  }

  bool run(const ResolvedConfig* served) {
    // The first dependency is called with the configuration once it is ready; recording its id
    // shows both whether and how often that happened.
    WarmupPhaseDeps deps{[this](const ResolvedConfig& c) { bound.push_back(c.config_id); }, scripted.fetcher()};
    return run_warmup_phase(served, key, deps);
  }

  // Empties the queue without waiting, so call it after the phase has returned; a second call
  // gives only what was published since.
  std::vector<json::Value> published() {
    std::vector<json::Value> out;
    while (auto delivery = statuses.receiver.try_recv()) out.push_back(*json::parse(delivery->value));
    return out;
  }

  model::StatusRow row(const std::string& resource) {
    auto ledger = model::load_warmup_ledger(key);
    auto found = ledger.rows.find(resource);
    // A missing row becomes a status of "(none)", so a failed comparison prints something
    // readable.
    return found == ledger.rows.end() ? model::StatusRow{"(none)"} : found->second;
  }

  // Installs a model file and its index entry.
  void install(const std::string& store_key, const std::string& file, std::optional<std::string> digest,
               std::vector<std::string> refs = {}, bool pinned = false) {
    // An absolute path means the test has already placed the file outside the models folder, and
    // only the index entry is added.
    if (!fs::path(file).is_absolute()) write_text(models_dir / file, "GGUF");
    // Loads, appends and saves, so repeated calls keep the earlier entries in order; tests rely on
    // this when they read entries.at(0).
    model::StoreIndex index = model::load_store_index();
    model::StoreEntry entry;
    entry.key = store_key;
    entry.file = file;
    entry.size_bytes = 4;
    entry.digest = std::move(digest);
    entry.refs = std::move(refs);
    entry.pinned = pinned;
    index.entries.push_back(entry);
    ASSERT_TRUE(model::save_store_index(index));
  }

  // The "@3" is the version of the fixture's configuration, which becomes part of each resource
  // key.
  static std::string model_resource(const std::string& store_key) { return "Model:" + store_key + "@3"; }
};

TEST_F(WarmupPhaseTest, NothingToWarmMeansReadyWithoutALine) {
  ScopedStatusCapture lines;
  // No configuration and a configuration with only cloud models end the same way: ready, but with
  // no ledger file, no document and no call to the bind function.
  EXPECT_TRUE(run(nullptr));
  ResolvedConfig nothing = config(models({}));
  EXPECT_TRUE(run(&nothing));
  EXPECT_TRUE(lines.lines().empty());
  EXPECT_TRUE(scripted.calls().empty());
  EXPECT_TRUE(published().empty());
  EXPECT_FALSE(fs::exists(model::warmup_ledger_path(key)));
  EXPECT_TRUE(bound.empty());
}

TEST_F(WarmupPhaseTest, ItemsReadyInTheLedgerAreNotFetchedAgain) {
  const std::string model_key = model::model_store_key_for_spec(warmup_gguf_source("org/repo/m.gguf"));
  // A ready row alone is not enough for a model; the store must hold it too, or it would be
  // fetched again.
  install(model_key, "gguf--org--repo/m.gguf", "b3:aa");
  ResolvedConfig served = config(models({local_entry("local", "org/repo/m.gguf", "b3:aa")}, {{"agent", "local"}}),
                                 {{"skills", {"s1"}}});
  model::WarmupLedger ledger;
  // The count of 2 is there to be recognised: it is still 2 after the run, so the row was left
  // alone.
  model::upsert_warmup_ledger_row(ledger, model_resource(model_key), model::WarmupStatus::ready(), true, 2);
  model::upsert_warmup_ledger_row(ledger, "Skill:s1@3", model::WarmupStatus::ready(), false, 1);
  ASSERT_TRUE(model::save_warmup_ledger(ledger, key));

  ScopedStatusCapture lines;
  EXPECT_TRUE(run(&served));
  EXPECT_TRUE(scripted.calls().empty());
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: warm-up: config cfg@3 READY (2 resources)"});
  EXPECT_EQ(bound, std::vector<std::string>{"cfg"});
  EXPECT_EQ(row(model_resource(model_key)).attempts, 2u);
  // Only the opening document is published, since no item had to finish.
  EXPECT_EQ(published().size(), 1u);
  // The entry is attributed to the served version even though nothing was fetched.
  EXPECT_EQ(model::load_store_index().entries.at(0).refs, std::vector<std::string>{"cfg@3"});
}

TEST_F(WarmupPhaseTest, ARequiredModelFailingThreeTimesMakesTheConfigurationUnavailable) {
  const std::string model_key = model::model_store_key_for_spec(warmup_gguf_source("org/repo/m.gguf"));
  ResolvedConfig served = config(models({local_entry("local", "org/repo/m.gguf", std::nullopt)}, {{"agent", "local"}}));
  // Three answers use up the three attempts of a required item, and the ledger keeps the last
  // reason, "gave up".
  scripted.script(model_key, {"no network", "still none", "gave up"});

  ScopedStatusCapture lines;
  EXPECT_FALSE(run(&served));
  EXPECT_EQ(row(model_resource(model_key)), (model::StatusRow{"failed", 3, "gave up", true}));
  // The pause doubles from 50 to 100 ms and falls between attempts, so three attempts make two
  // pauses and none follows the last.
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(50), milliseconds(100)}));
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: warm-up: config cfg@3 UNAVAILABLE \xe2\x80\x94 1 required "
                                                    "resource(s) not ready: " + model_resource(model_key)});
  EXPECT_TRUE(bound.empty());
}

TEST_F(WarmupPhaseTest, AnOptionalItemFailsOnceWithoutPauseAndTheVerdictStaysReady) {
  ResolvedConfig served = config(models({}), {{"skills", {"s1"}}, {"roles", {"r1"}}});
  // One failure is enough because an optional item gets a single attempt. The role r1 has no
  // script and succeeds at once.
  scripted.script("s1", {"unknown skill"});

  ScopedStatusCapture lines;
  EXPECT_TRUE(run(&served));
  EXPECT_EQ(row("Skill:s1@3"), (model::StatusRow{"failed", 1, "unknown skill", false}));
  EXPECT_EQ(row("Role:r1@3"), (model::StatusRow{"ready", 1, std::nullopt, false}));
  EXPECT_TRUE(pauses.empty());
  // The number counts the items of the configuration, so the failed skill is included in the 2.
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: warm-up: config cfg@3 READY (2 resources)"});
  EXPECT_EQ(bound, std::vector<std::string>{"cfg"});
}

// Saving the ledger and saving the store's attribution may each fail: the first is a warning
// record, the second a status line, and the phase still answers its verdict. A state folder
// linked elsewhere is refused rather than written through.
TEST_F(WarmupPhaseTest, SaveFailuresAreReportedAndThePhaseGoesOn) {
  struct Row {
    std::string name;
    bool ledger_fails;
    bool index_fails;
    bool state_linked = false;
  };
  const std::vector<Row> rows = {{"ledger", true, false},
                                 {"store index", false, true},
                                 {"both", true, true},
                                 {"linked state folder", true, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new folder, so a ledger or index written by one row cannot hide a failure in
    // the next.
    corvane::testing::TempDir place;
    // A regular file where a parent folder must be makes every write beneath it fail, even for
    // root.
    write_text(place.path() / "file", "not a folder");
    // Linked: the state folder's default place in the engine home leads out of it.
    fs::create_directories(place.path() / "outside");
    if (row.state_linked) fs::create_directory_symlink(place.path() / "outside", place.path() / "config-state");
    ScopedEnv home_here("CORVANE_HOME", place.path().string());
    // Beneath "file" no folder can be made, so placing a directory there is what causes the
    // failure; otherwise it lies in the ordinary folder beside it.
    const fs::path state_dir = (row.ledger_fails ? place.path() / "file" : place.path()) / "state";
    const fs::path store_dir = (row.index_fails ? place.path() / "file" : place.path()) / "models";
    // The linked row leaves the variable unset, so the phase falls back to config-state in the
    // engine home, which is the symlink made above.
    ScopedEnv state_here("CORVANE_CONFIG_STATE_DIR",
                         row.state_linked ? std::nullopt : std::optional<std::string>(state_dir.string()));
    ScopedEnv models_here("CORVANE_MODELS_DIR", store_dir.string());
    ResolvedConfig served = config(models({}), {{"skills", {"s1"}}});

    ScopedLogCapture logs;
    ScopedStatusCapture lines;
    EXPECT_TRUE(run(&served));
    std::vector<std::string> warnings;
    for (const LogEntry& entry : logs.entries()) {
      // Other parts may log during the run, so only warnings of the warm-up's own target are
      // counted.
      if (entry.level == LogLevel::Warn && entry.target == "corvane_engine::serve_core::warmup") {
        warnings.push_back(entry.message);
      }
    }
    ASSERT_EQ(warnings.size(), row.ledger_fails ? 1u : 0u);
    if (row.ledger_fails) {
      EXPECT_TRUE(warnings[0].starts_with("[warmup] save ledger cfg@3: ")) << warnings[0];
    }
    // In the linked row this proves that nothing was written through the link; in the others the
    // folder is simply not used.
    EXPECT_TRUE(fs::is_empty(place.path() / "outside"));

    const std::vector<std::string> shown = lines.lines();
    ASSERT_FALSE(shown.empty());
    // The verdict comes first and is the same in each row, so a failed save changes neither its
    // text nor the result of run().
    EXPECT_EQ(shown[0], "corvane: warm-up: config cfg@3 READY (1 resources)");
    const std::string failed = "corvane: warm-up: ref attribution save failed: ";
    const auto attribution = std::find_if(shown.begin(), shown.end(), [&](const std::string& line) {
      return line.starts_with(failed);
    });
    EXPECT_EQ(attribution != shown.end(), row.index_fails);
    if (attribution != shown.end()) {
      EXPECT_GT(attribution->size(), failed.size()) << "the error is named";
    }
  }
}

TEST_F(WarmupPhaseTest, AtMostFourItemsPrepareAtOnceAndEachFinishIsPublished) {
  // Five items, one more than may run at once, so that exactly one has to wait for a free place.
  ResolvedConfig served = config(models({}), {{"skills", {"s1", "s2", "s3", "s4", "s5"}}});
  scripted.close_gate();
  bool ready = false;
  // The phase blocks its caller until all items are done, so it needs a thread of its own while
  // the test works the gate.
  std::thread phase([&] { ready = run(&served); });

  ASSERT_TRUE(eventually([&] { return scripted.calls().size() == 4; }));
  // Gives a fifth call time to show up; without the wait the next check could pass too early.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(scripted.calls().size(), 4u);
  // One caller finishes and its place goes to the fifth item, which is recorded and then held with
  // the other three. The four passes further down release them all.
  scripted.open_gate(1);
  ASSERT_TRUE(eventually([&] { return scripted.calls().size() == 5; }));
  scripted.open_gate(4);
  // Joining also makes the plain bool `ready` readable here, since the other thread wrote it
  // without a lock.
  phase.join();

  EXPECT_TRUE(ready);
  auto documents = published();
  ASSERT_EQ(documents.size(), 6u);  // once queued, then once per finished item
  EXPECT_EQ(documents.front()["ready"], 0);
  EXPECT_EQ(documents.front()["total"], 5);
  // Each finish raises the count by one, so the document at index 2 says 2 of 5 are ready,
  // whichever item it was.
  for (size_t i = 1; i < documents.size(); ++i) EXPECT_EQ(documents[i]["ready"], i);
  EXPECT_EQ(documents.back()["available"], true);
}

TEST_F(WarmupPhaseTest, AReadyModelThatLeftTheStoreIsWarmedAgain) {
  const std::string model_key = model::model_store_key_for_spec(warmup_gguf_source("org/repo/m.gguf"));
  ResolvedConfig served = config(models({local_entry("local", "org/repo/m.gguf", std::nullopt)}, {{"agent", "local"}}));
  model::WarmupLedger ledger;
  model::upsert_warmup_ledger_row(ledger, model_resource(model_key), model::WarmupStatus::ready(), true, 1);
  // The ledger calls the model ready but nothing is installed, so the row must not be believed.
  ASSERT_TRUE(model::save_warmup_ledger(ledger, key));
  scripted.script(model_key, {"gone", "gone", "gone"});

  EXPECT_FALSE(run(&served));
  // The old ready row with its one attempt does not shorten the new round: the model gets all
  // three attempts.
  EXPECT_EQ(scripted.calls(), (std::vector<std::string>{model_key, model_key, model_key}));
  EXPECT_EQ(row(model_resource(model_key)).status, "failed");
}

TEST_F(WarmupPhaseTest, CollectionReapsOnlyWhatThisRunDereferenced) {
  const std::string model_key = model::model_store_key_for_spec(warmup_gguf_source("org/repo/m.gguf"));
  // Four entries are held by cfg@2 alone and differ in where their files lie. "pinned" and "never"
  // have no reference to lose.
  install(model_key, "gguf--org--repo/m.gguf", "b3:aa", {"cfg@2"});
  install("old", "gguf--org--old/old.gguf", "b3:01", {"cfg@2"});
  install("pinned", "pinned.gguf", "b3:02", {}, true);
  install("never", "never.gguf", "b3:03");
  write_text(temp.path() / "outside" / "o.gguf", "GGUF");
  install("outside", (temp.path() / "outside" / "o.gguf").string(), "b3:04", {"cfg@2"});
  // The link must be made before the install below, because creating it fails once a file of that
  // name exists.
  fs::create_symlink(temp.path() / "outside" / "o.gguf", models_dir / "linked.gguf");
  install("linked", "linked.gguf", "b3:05", {"cfg@2"});
  ResolvedConfig served = config(models({local_entry("local", "org/repo/m.gguf", std::nullopt)}, {{"agent", "local"}}));

  // An UNAVAILABLE version keeps what the previous one ran on.
  scripted.script(model_key, {"x", "x", "x"});
  // Takes the served model's file away for the failing run; it is moved back before the second
  // one.
  fs::rename(models_dir / "gguf--org--repo", temp.path() / "parked");
  {
    ScopedStatusCapture lines;
    EXPECT_FALSE(run(&served));
    // All six entries are still there, including "old", because a failed verdict leaves the
    // references of cfg@2 in place.
    EXPECT_EQ(model::load_store_index().entries.size(), 6u);
    EXPECT_TRUE(fs::exists(models_dir / "gguf--org--old" / "old.gguf"));
  }

  fs::rename(temp.path() / "parked", models_dir / "gguf--org--repo");
  ScopedStatusCapture lines;
  // The three scripted failures are used up, so the same item now succeeds and the failed ledger
  // row does not stand in its way.
  EXPECT_TRUE(run(&served));
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"corvane: warm-up: config cfg@3 READY (1 resources)",
                                                     "corvane: store GC: reaped 1 fully-dereferenced weight(s)"}));
  std::vector<std::string> left;
  for (const auto& entry : model::load_store_index().entries) left.push_back(entry.key);
  // The switch to cfg@3 takes cfg@2 from four entries. The served model gains the new reference,
  // "old" has none left and is reaped, and the last two stay because their files really lie
  // outside the models folder.
  EXPECT_EQ(left, (std::vector<std::string>{model_key, "pinned", "never", "outside", "linked"}));
  // The entry's own folder goes too, not just the weight file in it.
  EXPECT_FALSE(fs::exists(models_dir / "gguf--org--old"));
  EXPECT_TRUE(fs::exists(models_dir / "pinned.gguf"));
  EXPECT_TRUE(fs::exists(models_dir / "never.gguf"));
  EXPECT_TRUE(fs::exists(temp.path() / "outside" / "o.gguf"));
  EXPECT_TRUE(fs::is_symlink(models_dir / "linked.gguf"));
  EXPECT_EQ(model::load_store_index().entries.at(0).refs, std::vector<std::string>{"cfg@3"});

  // Both files the run wrote are plain JSON.
  for (const fs::path& file : {model::warmup_ledger_path(key), models_dir / "index.json"}) {
    // The json.tool module exits with a non-zero status when it cannot parse its input, so a
    // status of 0 is the proof.
    std::string command = "/usr/bin/python3 -m json.tool '" + file.string() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << file;
  }
}

TEST_F(WarmupPhaseTest, BuiltInModelsInstalledForTestsAreReadyWithoutADownload) {
  // No roles object: every slot takes its built-in row (planner, coding, reviewer, summarization).
  ResolvedConfig served = config(json::Value::array({cloud_entry()}));
  // In the order of the roles above, so front() is the planner's resource.
  std::vector<std::string> resources;
  for (std::string_view role : {"planner", "coding", "reviewer", "summarization"}) {
    resources.push_back(model_resource(
        model::model_store_key_for_spec(model::builtin_model_source(*model::default_local_model(role)))));
  }
  // An empty fetcher makes the phase build its own from the configuration, which is what lets this
  // test cover real downloads and store lookups.
  WarmupPhaseDeps own_fetcher{[this](const ResolvedConfig& c) { bound.push_back(c.config_id); }, {}};
  {
    ScopedStatusCapture lines;
    EXPECT_FALSE(run_warmup_phase(&served, key, own_fetcher));
    // The hub has none of them.
    const model::StatusRow failed = row(resources.front());
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.attempts, 3u);
    // The middle of the reason holds the download address, which changes with the fake hub's
    // origin, so only the two ends are compared.
    EXPECT_TRUE(failed.reason && failed.reason->starts_with("download ") &&
                failed.reason->ends_with(" \xe2\x86\x92 HTTP 404 Not Found"))
        << failed.reason.value_or("(none)");
  }

  write_text(temp.path() / "tiny.gguf", "GGUF tiny");
  ASSERT_TRUE(corvane::testing::install_builtin_models(temp.path() / "tiny.gguf"));
  // The failed run recorded pauses between its attempts; they are dropped so that the later check
  // speaks for the second run alone.
  pauses.clear();
  ScopedStatusCapture lines;
  EXPECT_TRUE(run_warmup_phase(&served, key, own_fetcher));
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: warm-up: config cfg@3 READY (4 resources)"});
  for (const auto& resource : resources) {
    SCOPED_TRACE(resource);
    // One attempt, although the first run left a count of 3: attempts are counted anew when an
    // item is warmed again.
    EXPECT_EQ(row(resource), (model::StatusRow{"ready", 1, std::nullopt, true}));
  }
  EXPECT_TRUE(pauses.empty());
  // One call for two runs, since the unavailable first run did not bind.
  EXPECT_EQ(bound, std::vector<std::string>{"cfg"});
  // The rows that share a file share one entry, and each now names the served version.
  const auto entries = model::load_store_index().entries;
  // There are more entries than warmed resources, so the loop also checks the other case: an entry
  // this configuration does not use must keep an empty list of references.
  EXPECT_EQ(entries.size(), 5u);
  for (const auto& entry : entries) {
    const bool warmed = std::any_of(resources.begin(), resources.end(),
                                    [&](const std::string& r) { return r == model_resource(entry.key); });
    EXPECT_EQ(entry.refs, warmed ? std::vector<std::string>{"cfg@3"} : std::vector<std::string>{}) << entry.key;
  }
}

}  // namespace
}  // namespace corvane::serve::boot
