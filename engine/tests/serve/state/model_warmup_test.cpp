// The warm-up's model branch against the loopback hub and a fake Ollama server: a missing
// model judged against a scripted host, room made within the storage budget, the download,
// its record in the store index and the check of a declared digest; and whole warm-up runs
// that fetch at the first boot and make no request at the second.
#include "serve/boot/models_phase.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "model/downloads/file_digest.h"
#include "model/registry/registry_origins.h"
#include "model/store/store_gc.h"
#include "model/store/store_index.h"
#include "model/store/store_key.h"
#include "published_config/config_cache.h"
#include "published_config/state/state_key.h"
#include "support/gguf_bytes.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/fake_model_hub.h"
#include "support/fake_model_servers.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

namespace fs = std::filesystem;
using model::CatalogItemKind;
using model::WarmupItem;
using model::WarmupOrigin;
using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::ModelVersion;
using published_config::ResolvedConfig;
using corvane::testing::FakeModelHub;
using corvane::testing::read_text;
using corvane::testing::write_text;

// Spelled as UTF-8 bytes, so the expected messages do not depend on the encoding the compiler
// assumes for the source.
constexpr const char* kEmDash = "\xe2\x80\x94";

// The generated tiny GGUF, served by the hub and compared with what lands in the store.
const std::string& tiny_gguf_bytes() {
  // The file is read once, at the first call, and the returned reference stays valid for the rest
  // of the program.
  static const std::string bytes = read_text(corvane::testing::tiny_gguf());
  return bytes;
}

// Tests of the memory and storage checks pass a size; the others leave it at 0.
ModelSource gguf_source(std::string ref, double approx_size_gb = 0.0) {
  ModelSource source;
  source.ref = std::move(ref);
  source.approx_size_gb = approx_size_gb;
  return source;
}

// Keys come from the same function the store uses, so tests need not spell out the key format.
std::string key_of(const ModelSource& source) { return model::model_store_key_for_spec(source); }

// The declared digest is copied from the source, so item and source agree unless a test changes
// one of them on purpose. The id is the key of the source as given, which for an unpinned source
// differs from the key it is finally recorded under.
WarmupItem model_item(const ModelSource& source, bool required = true, std::string version = "3") {
  return WarmupItem{key_of(source), std::move(version), source.digest, required, WarmupOrigin::Official,
                    CatalogItemKind::Model};
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Gives each test its own store, state and configuration directories, a loopback hub and a
// scripted host. Member order matters: the directories and servers are constructed before the
// environment variables that point at them, and are destroyed after those variables have been
// restored. Tests call serve and cache_config first, then fetch, and read the outcome from the
// store index on disk.
class ModelWarmupTest : public ::testing::Test {
 protected:
  // 16777216 kB divided by 1048576 gives the 16 GB.
  ModelWarmupTest() {
    // A host without GPU and with 16 GB of memory, unless a test says otherwise.
    set_memory_kb(16777216);
    // An empty directory stands in for the host's file system root, so the probe finds no trace of
    // a GPU on the machine that runs the tests.
    fs::create_directories(temp.path() / "host");
  }

  // Serves `content` as "{repo}/{file}" at the latest revision, which pins to `commit`.
  void serve(const std::string& repo, const std::string& file, std::string content, std::string commit = "c0ffee") {
    // Two steps mirror how the hub is asked: the name "main" leads to a commit, and the file is
    // served under that commit, for example "/org/m/resolve/c0ffee/m.gguf". A revision without a
    // file therefore gives a model that resolves but cannot be downloaded.
    hub.set_revision(repo, "main", commit);
    hub.set_file("/" + repo + "/resolve/" + commit + "/" + file, {std::move(content)});
  }

  // The text has the form of the MemTotal line in /proc/meminfo, and the read_meminfo seam returns
  // it. Calling this in the middle of a test changes what the next probe sees.
  void set_memory_kb(std::uint64_t kb) { memory_text = "MemTotal:       " + std::to_string(kb) + " kB\n"; }

  // The configuration as last resolved, declaring `storage_gb` of storage when above 0.
  void cache_config(std::string version, double storage_gb = 0) {
    ResolvedConfig config;
    config.config_id = "cfg";
    config.version = std::move(version);
    // At 0 the machine profile is left out altogether, so there is no declared budget, as opposed
    // to a budget of zero.
    if (storage_gb > 0) config.machine_profile = json::Value{{"storageGb", storage_gb}};
    published_config::write_config_cache("cfg", 1, "", config);
  }

  // An empty result means success; a string is the reason for the failure. The map holds this one
  // source, under the same key that the item carries as its id.
  std::optional<std::string> fetch(const ModelSource& source, std::stop_token stop = {}) {
    return fetch_item(model_item(source), {{key_of(source), source}}, std::move(stop));
  }
  // Each call builds a new fetcher, so a second fetch can learn of the first only through the
  // store on disk. Tests that need the item's id or version to differ from the source's call this
  // directly.
  std::optional<std::string> fetch_item(const WarmupItem& item, WarmupModelMap map, std::stop_token stop = {}) {
    return config_warmup_fetcher(std::move(map), host)(item, std::move(stop));
  }

  // The pointer leads into the given index, so it must not be kept beyond the index's life. Null
  // means that no entry has the key.
  const model::StoreEntry* entry(const model::StoreIndex& index, const std::string& key) {
    auto found = std::find_if(index.entries.begin(), index.entries.end(),
                              [&](const model::StoreEntry& e) { return e.key == key; });
    return found == index.entries.end() ? nullptr : &*found;
  }

  // Declared first because later members build their paths from it; being destroyed last, it
  // outlives everything that uses the directory.
  corvane::testing::TempDir temp;
  fs::path models_dir = temp.path() / "models";
  std::string memory_text;
  FakeModelHub hub;
  corvane::testing::FakeOllamaServer ollama;
  // Unset, so a value inherited from the shell cannot change how the warm-up behaves.
  ScopedEnv production_env{"CORVANE_ENV", std::nullopt};
  // The hub must already exist here, since its origin is read to fill the variable.
  ScopedEnv hub_env{std::string(model::registry::kHubOriginVariable), hub.origin()};
  ScopedEnv home_env{"CORVANE_HOME", (temp.path() / "home").string()};
  ScopedEnv models_env{"CORVANE_MODELS_DIR", models_dir.string()};
  ScopedEnv state_env{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  ScopedEnv config_env{"CORVANE_CONFIG_DIR", (temp.path() / "config").string()};
  // Pauses return at once, so repeated attempts cost no waiting time. The memory reader looks at
  // memory_text at each call and not at construction, which is why set_memory_kb works at any time
  // in a test.
  ScopedSeams seams{{.pause_for = [](std::chrono::steady_clock::duration) {},
                     .read_meminfo = [this] { return memory_text; }}};
  ModelWarmupHost host{model::HostProbe{.root = temp.path() / "host"}};
};

// The source names no revision, yet the entry is recorded under the commit the hub reported, and
// an alias leads from the unpinned key to it. Without that alias the second fetch, which asks by
// the unpinned key, could not find the model and would have to turn to the hub.
TEST_F(ModelWarmupTest, AMissingModelIsDownloadedAndRecordedUnderThePinnedKey) {
  serve("org/m", "m.gguf", tiny_gguf_bytes());
  cache_config("3");
  const ModelSource source = gguf_source("org/m/m.gguf");
  // A copy with the commit filled in gives the expected key, while the source handed to fetch
  // stays unpinned.
  ModelSource pinned = source;
  pinned.revision = ModelVersion::pinned("c0ffee");

  EXPECT_EQ(fetch(source), std::nullopt);
  const fs::path file = models_dir / "gguf--org--m" / "m.gguf";
  EXPECT_EQ(read_text(file), tiny_gguf_bytes());
  const model::StoreIndex index = model::load_store_index();
  ASSERT_EQ(index.entries.size(), 1u);
  const model::StoreEntry& recorded = index.entries[0];
  EXPECT_EQ(recorded.key, key_of(pinned));
  EXPECT_EQ(index.aliases.at(key_of(source)), key_of(pinned));
  EXPECT_EQ(recorded.file, "gguf--org--m/m.gguf");
  EXPECT_EQ(recorded.digest, *model::blake3_file_digest(file));
  EXPECT_EQ(recorded.size_bytes, tiny_gguf_bytes().size());
  EXPECT_FALSE(recorded.pinned);
  // The store counts uses with a tick and not with a clock: the first recorded use in an empty
  // store takes tick 1, and both the entry and the index hold it.
  EXPECT_EQ(recorded.last_used, 1u);
  EXPECT_EQ(index.tick, 1u);
  // The reference is made of configuration id and version, and it is what protects a model from
  // eviction while a configuration needs it.
  EXPECT_EQ(recorded.refs, std::vector<std::string>{"cfg@3"});

  // Installed now: the next check is one index load, without a request.
  const std::size_t requests = hub.requests().size();
  EXPECT_EQ(fetch(source), std::nullopt);
  EXPECT_EQ(hub.requests().size(), requests);
}

// The hub does serve the file, so an empty request list shows that the refusal came first, and not
// that the download failed.
TEST_F(ModelWarmupTest, HostAndStorageRefusalsComeBeforeAnyRequest) {
  serve("org/m", "m.gguf", "GGUF");
  struct Case {
    std::string name;
    std::uint64_t memory_kb;
    double storage_gb;
    double size_gb;
    std::string failure;
  };
  // In the first case 8388608 kB is 8.0 GB and no storage is declared, so only memory can refuse.
  // In the second, 16 GB of memory is enough for a 2.0 GB model, so the 1.0 GB budget is what
  // refuses; the store is empty, hence 0.0 GB reclaimable.
  const std::vector<Case> cases = {
      {"larger than the machine's memory", 8388608, 0, 10.0,
       "'org/m/m.gguf' cannot run on this machine: model needs ~12.1 GB to load but the machine has 8.0 GB RAM (and "
       "no GPU fit)"},
      {"larger than the storage budget", 16777216, 1.0, 2.0,
       fmt::format("not enough storage to provision this model: needs 2.0 GB but only 0.0 GB is reclaimable within "
                   "the 1.0 GB budget {} raise the machine profile's storage or choose a smaller model",
                   kEmDash)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both host and cached configuration are replaced for each case, so nothing of the previous
    // one counts.
    set_memory_kb(c.memory_kb);
    cache_config("3", c.storage_gb);
    EXPECT_EQ(fetch(gguf_source("org/m/m.gguf", c.size_gb)), c.failure);
  }
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(fs::exists(models_dir / "gguf--org--m"));
}

// Age alone would pick the wrong models here: "pinned" and "held" have last_used 0, older than the
// 1 of "least-recent", and stay because of the pin and the reference. Removing "least-recent"
// frees 0.4 GB, which covers the 0.3 GB needed, so "recent" is spared.
TEST_F(ModelWarmupTest, EvictionTakesTheLeastRecentlyUsedModelThatNothingHolds) {
  struct Stored {
    std::string key;
    std::uint64_t size_bytes;
    std::uint64_t last_used;
    bool pinned;
    std::vector<std::string> refs;
  };
  // The sizes add up to 1000000000 bytes. They are claims in the index only; the files written
  // below hold a few bytes, so the eviction has to reckon with the recorded sizes.
  const std::vector<Stored> stored = {
      {"recent", 100000000, 7, false, {}},
      {"pinned", 300000000, 0, true, {}},
      {"held", 200000000, 0, false, {"other@1"}},
      {"least-recent", 400000000, 1, false, {}},
  };
  model::StoreIndex index;
  for (const Stored& s : stored) {
    write_text(models_dir / s.key / "w.gguf", "GGUF");
    // The digests are made up from the keys and do not match the files, which does not matter as
    // long as no digest is declared for these models.
    index.entries.push_back({s.key, s.key + "/w.gguf", s.size_bytes, s.pinned, s.last_used, "b3:" + s.key, s.refs});
  }
  // The tick equals the highest last_used in the table, so the new model's use gets 8, as checked
  // at the end.
  index.tick = 7;
  // The index must be on disk before the fetch, which loads it from there.
  ASSERT_TRUE(model::save_store_index(index));
  cache_config("3", 1.0);
  serve("org/m", "m.gguf", testing::gguf_bytes("new"));

  // 1.0 GB held and 0.3 GB more wanted within 1.0 GB: 0.3 GB must go.
  EXPECT_EQ(fetch(gguf_source("org/m/m.gguf", 0.3)), std::nullopt);
  std::vector<std::string> left;
  for (const auto& e : model::load_store_index().entries) left.push_back(e.key);
  // Three survivors and the new model make four. The new entry is the last one, so the comparison
  // below leaves it off, and this fatal check keeps end() - 1 valid.
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(left.begin(), left.end() - 1),
            (std::vector<std::string>{"recent", "pinned", "held"}));
  EXPECT_FALSE(fs::exists(models_dir / "least-recent"));
  for (const char* kept : {"recent", "pinned", "held"}) EXPECT_TRUE(fs::exists(models_dir / kept / "w.gguf")) << kept;
  EXPECT_EQ(model::load_store_index().entries.back().last_used, 8u);
}

// The map finds the source under the item's id, so the download itself succeeds. The id is not the
// key of that source, though, so looking it up in the store afterwards finds nothing, and the
// fetch reports a failure instead of trusting the download.
TEST_F(ModelWarmupTest, AModelThatDoesNotResolveAfterFetchingIsNotReported) {
  serve("org/m", "m.gguf", testing::gguf_bytes(""));
  const ModelSource source = gguf_source("org/m/m.gguf");
  WarmupItem item = model_item(source);
  item.id = "mel1|hf|org%7Cother|gguf||latest";
  EXPECT_EQ(fetch_item(item, {{item.id, source}}),
            "model mel1|hf|org%7Cother|gguf||latest was fetched but is not present+verified in the shared store");
}

// Both keys keep their index entries and paths, but the second file becomes a hard link to the
// first. A link count of exactly 2 also shows that no third name is left behind, such as the
// ".dedup" one.
TEST_F(ModelWarmupTest, TwoIdenticalFilesUnderTwoKeysEndAsOneFile) {
  serve("org/a", "m.gguf", testing::gguf_bytes("same bytes"));
  serve("org/b", "m.gguf", testing::gguf_bytes("same bytes"));
  ASSERT_EQ(fetch(gguf_source("org/a/m.gguf")), std::nullopt);
  ASSERT_EQ(fetch(gguf_source("org/b/m.gguf")), std::nullopt);
  const fs::path a = models_dir / "gguf--org--a" / "m.gguf";
  const fs::path b = models_dir / "gguf--org--b" / "m.gguf";
  EXPECT_TRUE(fs::equivalent(a, b));
  EXPECT_EQ(fs::hard_link_count(b), 2u);
  EXPECT_FALSE(fs::exists(b.string() + ".dedup"));
  EXPECT_EQ(model::load_store_index().entries.size(), 2u);
}

TEST_F(ModelWarmupTest, DeclaredDigestsAreCheckedAgainstTheBytes) {
  // The digest text starts with "sha256:", which is seven characters; substr(7) leaves the bare
  // hex so that tests can change its case or put the prefix back.
  const std::string sha = model::sha256_file_digest(corvane::testing::tiny_gguf())->substr(7);
  serve("org/d", "d.gguf", tiny_gguf_bytes());
  // The same bytes under another repository and commit give a second model, one that is first
  // fetched without a declared digest.
  serve("org/u", "u.gguf", tiny_gguf_bytes(), "beef");

  // Declared at the first fetch: the download checks it; the store records BLAKE3.
  ModelSource declared = gguf_source("org/d/d.gguf");
  declared.digest = "sha256:" + sha;
  EXPECT_EQ(fetch(declared), std::nullopt);
  const model::StoreIndex index = model::load_store_index();
  // Unlike the undeclared model of the first test, this one is found directly under the key of the
  // source as written. The null check is fatal because the next line dereferences the pointer.
  ASSERT_NE(entry(index, key_of(declared)), nullptr) << "a declared model stays under its own key";
  EXPECT_EQ(entry(index, key_of(declared))->digest,
            *model::blake3_file_digest(models_dir / "gguf--org--d" / "d.gguf"));

  // Recorded without a declaration; later configuration versions declare one. An installed
  // model is hashed, not compared with the text the store holds.
  const ModelSource undeclared = gguf_source("org/u/u.gguf");
  ASSERT_EQ(fetch(undeclared), std::nullopt);
  struct Case {
    std::string declared;
    std::optional<std::string> failure;
  };
  const std::string id = key_of(undeclared);
  // Upper-case hex must pass, so the comparison ignores case. In the failing case the message
  // shows the hash computed from the file beside the declared one.
  const std::vector<Case> cases = {
      {"sha256:" + sha, std::nullopt},
      {"sha256:" + upper(sha), std::nullopt},
      {"sha256:" + std::string(64, '0'), fmt::format("integrity mismatch for {}: store has sha256:{}, manifest "
                                                     "expects sha256:{}",
                                                     id, sha, std::string(64, '0'))},
  };
  // Counted after both downloads, so that the check after the loop covers the cases alone:
  // verifying an installed model, even with a mismatch, must not turn to the hub.
  const std::size_t requests = hub.requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    ModelSource source = undeclared;
    source.digest = c.declared;
    // The item's id is computed from the source with its digest, while the map and the expected
    // failure use the key of the undeclared source. The test therefore relies on the digest not
    // being part of the key.
    EXPECT_EQ(fetch_item(model_item(source, true, "4"), {{id, source}}), c.failure);
  }
  EXPECT_EQ(hub.requests().size(), requests);

  // An Ollama model leaves only a marker in the store: nothing to hash.
  ModelSource pulled;
  pulled.kind = ModelArtifactKind::Ollama;
  pulled.ref = "library/qwen2.5:7b";
  pulled.ollama_url = ollama.base_url();
  pulled.digest = "sha256:" + sha;
  // The pull succeeds and the marker is written, as the last check shows; the failure comes from
  // the digest check afterwards. A declared digest that cannot be checked is reported, not passed
  // over, even for an item that is not required.
  EXPECT_EQ(fetch_item(model_item(pulled, false), {{key_of(pulled), pulled}}),
            fmt::format("integrity unverifiable for {}: manifest expects sha256:{} but the store has no recorded "
                        "digest",
                        key_of(pulled), sha));
  // The characters "/" and ":" of the reference become "_", in the directory as well as in the
  // marker's name.
  EXPECT_TRUE(fs::exists(models_dir / "ollama--library_qwen2.5_7b" / "library_qwen2.5_7b.ollama"));
}

// A file already where the download would put it (by hand, another engine, a pull at another
// revision) is not "downloaded now": it is checked against the declared digest like a fresh
// download, kept aside when it fails, and the model fetched again.
TEST_F(ModelWarmupTest, AFileAlreadyAtTheTargetIsCheckedAgainstTheDeclaredDigest) {
  const std::string sha = model::sha256_file_digest(corvane::testing::tiny_gguf())->substr(7);
  serve("org/d", "d.gguf", tiny_gguf_bytes());
  const fs::path target = models_dir / "gguf--org--d" / "d.gguf";
  // The content is built as a GGUF file too, so it is the digest, and not a broken format, that
  // gives it away.
  const std::string other_revision = corvane::testing::gguf_bytes("another revision");
  write_text(target, other_revision);
  ModelSource declared = gguf_source("org/d/d.gguf");
  declared.digest = "sha256:" + sha;
  EXPECT_EQ(fetch(declared), std::nullopt);
  // The target now holds the hub's bytes, while the earlier file survives under the ".corrupt"
  // name with its content unchanged.
  EXPECT_EQ(read_text(target), tiny_gguf_bytes());
  EXPECT_EQ(read_text(target.string() + ".corrupt"), other_revision);
  // The temporary index lives until the end of the full expression, so the pointer from entry is
  // still valid when the digest is read.
  EXPECT_EQ(entry(model::load_store_index(), key_of(declared))->digest, *model::blake3_file_digest(target));
}

// Marks are counted in MiB but printed in whole decimal megabytes: 256 MiB is 268435456 bytes,
// shown as 268, and 512 MiB is 536870912, shown as 536. The 600 MiB total shows as 629. The next
// mark, 768 MiB, lies beyond the total, so two records are all there is, and the call with 0 bytes
// logs nothing.
TEST(WarmupProgressLog, OneRecordPerFurther256MiB) {
  constexpr std::uint64_t kMiB = 1048576;
  struct Case {
    std::string name;
    bool total_known;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"with a total", true, {"[warmup] downloading m: 268 / 629 MB", "[warmup] downloading m: 536 / 629 MB"}},
      {"without a total", false, {"[warmup] downloading m: 268 / ? MB", "[warmup] downloading m: 536 / ? MB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture logs;
    // One progress object serves the whole loop, since it has to remember between calls which mark
    // was last reported.
    WarmupProgress progress{"m"};
    for (std::uint64_t bytes = 0; bytes <= 600 * kMiB; bytes += 8 * kMiB) {
      // The total is passed in both cases; the flag alone decides whether it is printed or
      // replaced by "?".
      log_warmup_progress(progress, bytes, c.total_known, 600 * kMiB);
    }
    std::vector<std::string> messages;
    for (const auto& record : logs.entries()) {
      EXPECT_EQ(record.level, LogLevel::Info);
      EXPECT_EQ(record.target, "corvane_engine::serve_core::warmup::fetcher");
      messages.push_back(record.message);
    }
    EXPECT_EQ(messages, c.expected);
  }
}

// Whole warm-up runs of a configuration whose agent slot is bound to a model on the hub.
class ModelWarmupRunTest : public ModelWarmupTest {
 protected:
  // The agent slot on "org/s/s.gguf"; with `reviewer_ref`, the reviewer slot on that model too.
  ResolvedConfig served(std::string version = "3", std::optional<std::string> reviewer_ref = std::nullopt) {
    // Slots not bound to a hub model go to "cloud", an item without a source and so with nothing
    // to download. That is why a run with the default arguments counts a single resource.
    json::Value roles = json::Value::object();
    for (const char* slot : {"complexityAnalyzer", "planner", "planOrchestrator", "agent", "subAgent", "delegator",
                             "subDelegator", "reviewer", "summarizer", "docResearcher", "codeResearcher"}) {
      const std::string name(slot);
      roles[slot] = name == "agent" ? "local" : name == "reviewer" && reviewer_ref ? "second" : "cloud";
    }
    json::Value items = json::Value::array();
    items.push_back({{"id", "cloud"}, {"provider", "cloud"}, {"modelIdentifier", "gpt-x"}});
    items.push_back({{"id", "local"}, {"provider", "hf"}, {"source", {{"kind", "gguf"}, {"ref", "org/s/s.gguf"}}}});
    // The "second" item exists only when the reviewer slot refers to it, so roles and items always
    // match.
    if (reviewer_ref) {
      items.push_back({{"id", "second"}, {"provider", "hf"}, {"source", {{"kind", "gguf"}, {"ref", *reviewer_ref}}}});
    }
    ResolvedConfig config;
    config.config_id = "cfg";
    config.version = std::move(version);
    config.models = json::Value{{"items", items}, {"roles", roles}};
    return config;
  }

  // Runs the phase to its end on the calling thread, so the pointer to the configuration need only
  // live as long as the call. The state key uses the configuration's own version, and row reads
  // the ledger under the same key.
  bool run(const ResolvedConfig& config, std::stop_token stop = {}) {
    WarmupPhaseDeps deps;
    deps.host = host;
    return run_warmup_phase(&config, published_config::state::config_state_key("cfg", config.version), deps,
                            std::move(stop));
  }

  // Ledger rows are named by the unpinned key, even though the store records the download under
  // the pinned one.
  static std::string resource(const ResolvedConfig& config, const std::string& ref = "org/s/s.gguf") {
    return "Model:" + key_of(gguf_source(ref)) + "@" + config.version;
  }

  // A missing row comes back with the status "(none)", so a comparison fails with a readable value
  // instead of dereferencing the end iterator.
  model::StatusRow row(const ResolvedConfig& config, const std::string& ref = "org/s/s.gguf") {
    auto ledger = model::load_warmup_ledger(published_config::state::config_state_key("cfg", config.version));
    auto found = ledger.rows.find(resource(config, ref));
    return found == ledger.rows.end() ? model::StatusRow{"(none)"} : found->second;
  }
};

TEST_F(ModelWarmupRunTest, TheFirstBootFetchesAndTheSecondMakesNoRequest) {
  serve("org/s", "s.gguf", tiny_gguf_bytes());
  const ResolvedConfig config = served();
  {
    // The inner scope limits the capture to the first run; the second run's lines are not checked.
    ScopedStatusCapture lines;
    EXPECT_TRUE(run(config));
    EXPECT_EQ(lines.lines(), std::vector<std::string>{"corvane: warm-up: config cfg@3 READY (1 resources)"});
  }
  EXPECT_EQ(row(config), (model::StatusRow{"ready", 1, std::nullopt, true}));
  EXPECT_EQ(read_text(models_dir / "gguf--org--s" / "s.gguf"), tiny_gguf_bytes());
  // at(0) throws on an empty index, which fails the test cleanly where plain indexing would be
  // undefined.
  EXPECT_EQ(model::load_store_index().entries.at(0).refs, std::vector<std::string>{"cfg@3"});

  const std::size_t requests = hub.requests().size();
  EXPECT_TRUE(run(config));
  EXPECT_EQ(hub.requests().size(), requests);
  // The attempt count is still 1: a model that is already ready is not counted as tried again.
  EXPECT_EQ(row(config), (model::StatusRow{"ready", 1, std::nullopt, true}));
}

TEST_F(ModelWarmupRunTest, AModelTheHubLacksLeavesTheConfigurationUnavailable) {
  serve("org/s", "s.gguf", tiny_gguf_bytes());
  // The revision resolves but no file is served for it, so the failure arises at the download, as
  // the 404 in the row shows.
  hub.set_revision("org/gone", "main", "dead");
  const ResolvedConfig config = served("3", "org/gone/gone.gguf");
  ScopedStatusCapture lines;
  EXPECT_FALSE(run(config));
  EXPECT_EQ(lines.lines(), std::vector<std::string>{fmt::format(
                               "corvane: warm-up: config cfg@3 UNAVAILABLE {} 1 required resource(s) not ready: {}",
                               kEmDash, resource(config, "org/gone/gone.gguf"))});
  // One failing model does not hold back the other: the agent's model is fetched and ready,
  // although the configuration as a whole is unavailable.
  EXPECT_EQ(row(config), (model::StatusRow{"ready", 1, std::nullopt, true}));
  // Three attempts are made before the row is left as failed; the no-op pause seam keeps them
  // quick.
  EXPECT_EQ(row(config, "org/gone/gone.gguf"),
            (model::StatusRow{"failed", 3, "download gone.gguf \xe2\x86\x92 HTTP 404 Not Found", true}));
  EXPECT_EQ(model::load_store_index().entries.size(), 1u);
  EXPECT_FALSE(fs::exists(models_dir / "gguf--org--gone" / "gone.gguf"));
}

TEST_F(ModelWarmupRunTest, AStopEndsTheDownloadAndKeepsItsPartialFile) {
  hub.set_revision("org/s", "main", "c0ffee");
  // A megabyte of content served with pauses keeps the download running long enough for the stop
  // to arrive in the middle of it.
  hub.set_file("/org/s/resolve/c0ffee/s.gguf",
               {.content = testing::gguf_bytes(std::string(1 << 20, 'x')), .pause = std::chrono::milliseconds(20)});
  const fs::path partial = models_dir / "gguf--org--s" / "s.gguf.part";
  const ResolvedConfig config = served();
  std::stop_source stop;
  bool ready = true;
  ScopedStatusCapture lines;
  // The flag is written by this thread and read by the test only after join, so it needs no lock
  // or atomic.
  std::thread boot([&] { ready = run(config, stop.get_token()); });
  ASSERT_TRUE(corvane::testing::eventually([&] {
    std::error_code error;
    // With an error code, file_size returns the largest possible value for a missing file, which
    // is also above 0. Checking the error as well keeps the wait from ending before the partial
    // file exists.
    return fs::file_size(partial, error) > 0 && !error;
  }));
  const auto stopped_at = std::chrono::steady_clock::now();
  stop.request_stop();
  boot.join();
  // The bound is generous for slow machines, yet still shows that the stop interrupts the running
  // download.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
  EXPECT_FALSE(ready);
  const model::StatusRow failed = row(config);
  EXPECT_EQ(failed.status, "failed");
  // A failure without a stop is tried three times, as in the test above.
  EXPECT_EQ(failed.attempts, 1u) << "no attempt after the stop";
  // What was received stays under the ".part" name, and the final name does not appear, so an
  // incomplete file cannot be taken for the model.
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(models_dir / "gguf--org--s" / "s.gguf"));
}

}  // namespace
}  // namespace corvane::serve::boot
