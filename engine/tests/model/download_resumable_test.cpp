// Single-file model downloads against the loopback hub: resuming, restarting, refusals and
// the checks before a file takes its final name.
#include "model/downloads/download_resumable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/seams.h"
#include "model/registry/registry_origins.h"
#include "model/store_layout.h"
#include "support/fake_model_hub.h"
#include "support/gguf_bytes.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelSource;
using published_config::ModelVersion;
using testing::FakeModelHub;
using testing::HubFile;
using testing::read_text;
using testing::write_text;

constexpr std::string_view kFilePath = "/org/m/resolve/c0ffee/m.gguf";

// A GGUF body large enough to arrive in several chunks.
std::string gguf_body(std::size_t size = 300'000) { return testing::gguf_bytes_of_size(size); }

ModelSource hub_source(std::string ref = "org/m/m.gguf") {
  ModelSource source;
  source.ref = std::move(ref);
  return source;
}

struct DownloadCall {
  std::uint64_t written;
  bool known;
  std::uint64_t total;
};

class DownloadResumable : public ::testing::Test {
 protected:
  DownloadResumable() { hub.set_revision("org/m", "main", "c0ffee"); }

  fs::path target() const { return models.path() / "gguf--org--m" / "m.gguf"; }
  std::string file_url() const { return hub.origin() + std::string(kFilePath) + "?download=true"; }
  // A partial file as an earlier, interrupted download of `url` leaves it.
  void plant_partial(std::string_view bytes, std::string_view url, std::string_view validator = "") {
    write_text(partial_download_path(target()), std::string(bytes));
    write_text(fs::path(partial_download_path(target()).string() + ".source"), fmt::format("{}\n{}\n", url, validator));
  }
  std::vector<testing::HubRequest> file_requests() const {
    std::vector<testing::HubRequest> seen;
    for (auto& request : hub.requests()) {
      if (request.raw_path == kFilePath) seen.push_back(request);
    }
    return seen;
  }
  tl::expected<DownloadedFile, std::string> download(const ModelSource& source = hub_source()) {
    return download_resumable(source, [this](std::uint64_t written, bool known, std::uint64_t total) {
      calls.push_back({written, known, total});
    });
  }

  // Installed with `body` when `error` is empty; else failed with `error`, nothing installed,
  // and the partial file left for a resume or not.
  void expect_outcome(const tl::expected<DownloadedFile, std::string>& result, const std::string& body,
                      const std::string& error, bool partial_left) const {
    if (error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_text(target()), body);
      return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(fs::exists(partial_download_path(target())), partial_left);
  }

  FakeModelHub hub;
  testing::TempDir models;
  ScopedEnv production{"CORVANE_ENV", std::nullopt};
  ScopedEnv origin{std::string(registry::kHubOriginVariable), hub.origin()};
  ScopedEnv models_env{"CORVANE_MODELS_DIR", models.path().string()};
  std::vector<DownloadCall> calls;
};

TEST_F(DownloadResumable, AFreshDownloadIsPinnedCheckedAndInstalled) {
  const std::string body = gguf_body();
  hub.set_file(std::string(kFilePath), {body});
  auto result = download();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, "gguf--org--m/m.gguf");
  EXPECT_EQ(result->commit, "c0ffee");
  ASSERT_TRUE(result->digest);
  EXPECT_EQ(result->digest->rfind("b3:", 0), 0u);
  EXPECT_EQ(read_text(target()), body);
  EXPECT_FALSE(fs::exists(partial_download_path(target())));
  EXPECT_FALSE(fs::exists(partial_download_path(target()).string() + ".source"));
  ASSERT_EQ(file_requests().size(), 1u);
  EXPECT_EQ(file_requests()[0].header("range"), "");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().written, body.size());
  EXPECT_TRUE(calls.back().known);
  EXPECT_EQ(calls.back().total, body.size());
}

// How a partial file of 1,000 bytes is carried on, by what the server does and by what the
// partial file was fetched from.
TEST_F(DownloadResumable, APartialFileResumesOnlyAgainstTheSameContent) {
  const std::string body = gguf_body();
  struct Case {
    std::string name;
    HubFile file;
    std::string partial;
    bool other_url;  // the partial file came from another commit
    std::string recorded_validator;
    std::string expected_range;
    bool first_call_counts_partial;
    std::size_t requests;
  };
  const std::string head = body.substr(0, 1000);
  const std::vector<Case> cases = {
      {"range honoured", {body}, head, false, "", "bytes=1000-", true, 1},
      {"range ignored", {body, false}, head, false, "", "bytes=1000-", false, 1},
      {"other commit", {body}, head, true, "", "", false, 1},
      {"validator changed", {body, true, true, "\"v2\""}, head, false, "\"v1\"", "bytes=1000-", false, 1},
      {"validator same", {body, true, true, "\"v1\""}, head, false, "\"v1\"", "bytes=1000-", true, 1},
      {"416 restarts without range", {body}, body + "extra", false, "", "bytes=300005-", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models.path() / "gguf--org--m");
    calls.clear();
    hub.set_file(std::string(kFilePath), c.file);
    const std::size_t before = file_requests().size();
    plant_partial(c.partial, c.other_url ? hub.origin() + "/org/m/resolve/0ld/m.gguf?download=true" : file_url(),
                  c.recorded_validator);
    auto result = download();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(target()), body);
    // The digest taken as the body streamed covers the bytes kept from before it too.
    EXPECT_EQ(result->digest, "b3:" + to_hex(blake3(body)));
    auto seen = file_requests();
    ASSERT_EQ(seen.size() - before, c.requests);
    EXPECT_EQ(seen[before].header("range"), c.expected_range);
    EXPECT_EQ(seen.back().header("range"), c.requests == 2 ? "" : c.expected_range);
    ASSERT_FALSE(calls.empty());
    // A resumed download counts the bytes already on disk from its first call on.
    if (c.first_call_counts_partial) {
      EXPECT_GT(calls.front().written, 1000u);
    }
    EXPECT_EQ(calls.back().written, body.size());
    EXPECT_EQ(calls.back().total, body.size());
  }
}

TEST_F(DownloadResumable, FailuresKeepOrDiscardThePartialFileAsTheirCauseRequires) {
  // A 404 keeps what is on disk for a later attempt.
  plant_partial("GGUF-partial", file_url());
  auto missing = download();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "download m.gguf \xe2\x86\x92 HTTP 404 Not Found");
  EXPECT_EQ(read_text(partial_download_path(target())), "GGUF-partial");
  EXPECT_FALSE(fs::exists(target()));

  // A body that is no GGUF file is deleted, and nothing is installed.
  fs::remove_all(models.path() / "gguf--org--m");
  hub.set_file(std::string(kFilePath), {"<html>error page</html>"});
  auto bad = download();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "download m.gguf failed integrity (bad GGUF magic or digest mismatch) \xe2\x80\x94 retry with 'corvane pull "
            "<role>'");
  EXPECT_FALSE(fs::exists(partial_download_path(target())));
  EXPECT_FALSE(fs::exists(target()));

  // A server that sends no length: the total stays unknown.
  calls.clear();
  hub.set_file(std::string(kFilePath), {gguf_body(), true, false});
  ASSERT_TRUE(download());
  ASSERT_FALSE(calls.empty());
  EXPECT_FALSE(calls.back().known);
  EXPECT_EQ(read_text(target()), gguf_body());
}

TEST_F(DownloadResumable, PlacesOutsideTheModelsDirectoryAreRefusedBeforeAnyRequest) {
  const std::vector<std::string> refs = {
      hub.origin() + "/dl/..", hub.origin() + "/dl/", hub.origin() + "/dl/.",
  };
  for (const std::string& ref : refs) {
    SCOPED_TRACE(ref);
    auto result = download(hub_source(ref));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("refusing to download '"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("must stay inside the models directory"), std::string::npos);
  }
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(fs::is_empty(models.path()));
}

TEST_F(DownloadResumable, OtherSourceKindsAreNotSingleFiles) {
  ModelSource ollama = hub_source("qwen2.5:7b");
  ollama.kind = published_config::ModelArtifactKind::Ollama;
  auto refused = download(ollama);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ollama sources are pulled via the daemon, not download_resumable");
}

TEST_F(DownloadResumable, TwoDownloadsOfOneFileTakeTurnsAndFetchItOnce) {
  const std::string body = gguf_body(2'000'000);
  hub.set_file(std::string(kFilePath), {body});
  tl::expected<DownloadedFile, std::string> first, second;
  std::thread other([&] { first = download_resumable(hub_source(), {}); });
  second = download_resumable(hub_source(), {});
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_text(target()), body);
  EXPECT_EQ(file_requests().size(), 1u);
  EXPECT_EQ(first->digest, second->digest);
}

TEST_F(DownloadResumable, ARedirectToAnotherHostGetsTheFileButNotTheToken) {
  ScopedEnv token{"HF_TOKEN", std::string("hf_secret_token")};
  const std::string body = gguf_body();
  hub.set_redirect(std::string(kFilePath), hub.localhost_origin() + "/cdn/blob/m.gguf");
  hub.set_file("/cdn/blob/m.gguf", {body});
  ModelSource source = hub_source();
  source.credential = "HF_TOKEN";
  auto result = download(source);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(target()), body);
  ASSERT_EQ(file_requests().size(), 1u);
  EXPECT_EQ(file_requests()[0].header("authorization"), "Bearer hf_secret_token");
  for (const auto& request : hub.requests()) {
    if (request.raw_path == "/cdn/blob/m.gguf") {
      EXPECT_EQ(request.header("authorization"), "") << "the token stays with the first origin";
    }
  }
  EXPECT_EQ(hub.request_count("/cdn/blob/m.gguf"), 1u);
}

// No overall time limit: a slow body that keeps moving arrives whole; one slower than the
// low-speed limit ends with the stream's error and keeps what arrived for a later resume.
TEST_F(DownloadResumable, ASlowBodyArrivesButAStalledOneEndsAndKeepsItsPartialFile) {
  registry::RegistryRequestLimits limits;
  limits.low_speed = {.bytes_per_second = 1000, .window = std::chrono::seconds(1)};
  registry::ScopedRegistryOverrides overrides({.limits = limits});

  const std::string body = gguf_body(60'000);
  HubFile slow{body};
  slow.pause = std::chrono::milliseconds(40);
  slow.piece_bytes = 4000;
  hub.set_file(std::string(kFilePath), slow);
  auto result = download();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(target()), body);
  EXPECT_GE(calls.size(), 10u);
  EXPECT_FALSE(calls.back().known);

  fs::remove_all(models.path() / "gguf--org--m");
  HubFile trickle{body};
  trickle.pause = std::chrono::milliseconds(300);
  trickle.piece_bytes = 10;
  hub.set_file(std::string(kFilePath), trickle);
  auto stalled = download();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().rfind("stream: ", 0), 0u) << stalled.error();
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(fs::exists(partial_download_path(target())));
}

TEST_F(DownloadResumable, AStopEndsTheWaitForAnotherDownloadOfTheFile) {
  hub.set_file(std::string(kFilePath), {gguf_body()});
  fs::create_directories(target().parent_path());
  auto held = platform::FileLock::acquire(fs::path(partial_download_path(target()).string() + ".lock"));
  ASSERT_TRUE(held);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto result = download_resumable(hub_source(), {}, stop.get_token());
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ends_with(": cancelled")) << result.error();
  EXPECT_TRUE(file_requests().empty());
  EXPECT_FALSE(fs::exists(target()));
}

// A file already at the target (placed by hand, by another engine, by a pull at another
// revision) counts only when it passes the checks a fresh download passes; one that fails is
// kept aside, said, and fetched again.
TEST_F(DownloadResumable, AFileAlreadyAtTheTargetIsCheckedLikeAFreshDownload) {
  const std::string body = gguf_body();
  const std::string declared = "sha256:" + to_hex(sha256(body));
  struct Case {
    std::string name;
    std::string present;
    std::optional<std::string> digest;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a GGUF file placed by hand", testing::gguf_bytes("by hand"), std::nullopt, true},
      {"not a GGUF file", "not a model at all", std::nullopt, false},
      {"a GGUF file cut short", body.substr(0, 4096), std::nullopt, false},
      {"another revision's file, a digest declared", testing::gguf_bytes("other revision"), declared, false},
      {"the declared file", body, declared, true},
  };
  hub.set_file(std::string(kFilePath), {body});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models.path() / "gguf--org--m");
    write_text(target(), c.present);
    const std::size_t before = file_requests().size();
    ModelSource source = hub_source();
    source.digest = c.digest;
    ::testing::internal::CaptureStderr();
    auto result = download(source);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    const fs::path aside = target().string() + ".corrupt";
    if (c.kept) {
      EXPECT_EQ(read_text(target()), c.present);
      EXPECT_EQ(file_requests().size(), before);
      EXPECT_FALSE(fs::exists(aside));
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(read_text(target()), body);
      EXPECT_EQ(file_requests().size(), before + 1);
      EXPECT_EQ(read_text(aside), c.present);
      EXPECT_NE(said.find(target().string() + " was already there but fails its check ("), std::string::npos) << said;
      EXPECT_NE(said.find("kept aside as m.gguf.corrupt, fetching it again"), std::string::npos) << said;
    }
  }
}

// The hub's tree listing gives the file's size at the pinned commit: a body that passes it is
// refused (before a byte is written when its declared length already does), and one that
// ends short of it is kept for a resume.
TEST_F(DownloadResumable, ABodyIsBoundByTheSizeTheHubLists) {
  const std::string body = gguf_body();
  const std::string tree = FakeModelHub::tree_path("org/m", "c0ffee");
  struct Case {
    std::string name;
    std::string listing;
    bool send_length;
    std::string error;  // empty: installed
    bool partial_left;
  };
  const auto listing = [](std::size_t size) {
    return fmt::format(R"([{{"path": "m.gguf", "type": "file", "size": {}}}])", size);
  };
  const std::string over = fmt::format("download m.gguf sent more than the {} bytes the hub lists", body.size() - 1);
  const std::vector<Case> cases = {
      {"the listed size", listing(body.size()), true, "", false},
      {"a large file's size in its lfs entry", fmt::format(R"([{{"path": "m.gguf", "type": "file", "size": 134,
        "lfs": {{"size": {}}}}}])", body.size()), true, "", false},
      {"a declared length past it", listing(body.size() - 1), true, over, false},
      {"a body without length past it", listing(body.size() - 1), false, over, false},
      {"a body that ends short of it", listing(body.size() + 10), true,
       fmt::format("download m.gguf ended after {} of the {} bytes the hub lists \xe2\x80\x94 run it again to resume",
                   body.size(), body.size() + 10),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models.path() / "gguf--org--m");
    hub.set_reply(tree, 200, c.listing);
    hub.set_file(std::string(kFilePath), {body, true, c.send_length});
    expect_outcome(download(), body, c.error, c.partial_left);
  }
}

// Without a usable listed size the model's own size bounds the body: a listing that gives none
// or cannot be had leaves the bound at that size and a quarter more (the disk's room, when
// smaller, still holds); a listing whose size is malformed is broken, and the download is
// refused before the file is asked for. A body that runs on past its last tensor fails the
// weight check.
TEST_F(DownloadResumable, WithoutAUsableListedSizeTheModelsOwnSizeBoundsTheBody) {
  const std::string body = gguf_body();
  const std::string tree = FakeModelHub::tree_path("org/m", "c0ffee");
  const auto listing = [](std::string_view size) {
    return fmt::format(R"([{{"path": "m.gguf", "type": "file"{}}}])", size);
  };
  const std::string bound =
      "download m.gguf sent more than the 1342176 bytes its model may have (its approximate size of 1073741 bytes and "
      "a quarter more)";
  const auto broken = [](std::string_view value) {
    return fmt::format(
        "download m.gguf refused: file-tree enumeration failed for 'org/m' @ 'c0ffee': unexpected tree-API shape: the "
        "size of 'm.gguf' is not a whole number of bytes: {} \xe2\x80\x94 the fetcher never guesses sibling files; "
        "nothing was downloaded",
        value);
  };
  const std::string integrity =
      "download m.gguf failed integrity (bad GGUF magic or digest mismatch) \xe2\x80\x94 retry with 'corvane pull "
      "<role>'";
  struct Case {
    std::string name;
    int listing_status;
    std::string listing;
    HubFile file;
    std::string error;  // empty: installed
    bool file_requested;
  };
  HubFile endless{body};
  endless.endless = true;
  const std::vector<Case> cases = {
      {"no size in the entry", 200, listing(""), {body}, "", true},
      {"no size in the entry, an endless body", 200, listing(""), endless, bound, true},
      {"no entry for the file, an endless body", 200, "[]", endless, bound, true},
      {"a listing that fails, an endless body", 500, "{}", endless, bound, true},
      {"bytes past the last tensor", 200, listing(""), {body + std::string(500'000, '\0')}, integrity, true},
      {"a size of -1", 200, listing(R"(, "size": -1)"), endless, broken("-1"), false},
      {"a size in a string", 200, listing(R"(, "size": "300000")"), endless, broken("\"300000\""), false},
      {"a fractional size", 200, listing(R"(, "size": 300000.5)"), endless, broken("300000.5"), false},
      {"a size past 2^64", 200, listing(R"(, "size": 18446744073709551616)"), endless,
       broken("1.8446744073709552e+19"), false},
  };
  ModelSource source = hub_source();
  source.approx_size_gb = 0.001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models.path() / "gguf--org--m");
    hub.set_reply(tree, c.listing_status, c.listing);
    hub.set_file(std::string(kFilePath), c.file);
    const std::size_t before = file_requests().size();
    expect_outcome(download(source), body, c.error, false);
    EXPECT_EQ(file_requests().size() - before, c.file_requested ? 1u : 0u);
  }
}

// A "kB" figure of /proc/self/status ("VmHWM", "VmRSS"); none where it is not given.
std::optional<std::uint64_t> status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

// A sanitizer shadows every allocation (and AddressSanitizer holds freed memory in quarantine),
// so under one the process's resident size says nothing of what the code itself keeps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeShowsTheCode = false;
#else
constexpr bool kResidentSizeShowsTheCode = true;
#endif

// Ten million tensor entries (a 240 MB table, sparse on disk: every entry reads as zeros, an
// unnamed one-element tensor at offset 0) in a file already at the target: the check that
// decides whether it counts refuses it from its count, without the process's peak resident
// memory growing by more than a few MiB, and the file is fetched again.
TEST_F(DownloadResumable, TenMillionTensorsInAFileAlreadyThereAreRefusedInBoundedMemory) {
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
  reset.flush();
  if (!reset) GTEST_SKIP() << "the peak resident size cannot be reset here (/proc/self/clear_refs)";
  constexpr std::uint64_t kTensors = 10'000'000;
  std::string head = "GGUF";
  const auto put = [&head](auto value) { head.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
  put(std::uint32_t{3});
  put(kTensors);
  put(std::uint64_t{0});  // metadata pairs
  fs::create_directories(target().parent_path());
  write_text(target(), head);
  fs::resize_file(target(), (head.size() + kTensors * 24 + 31) / 32 * 32 + 32);
  const std::string body = gguf_body();
  hub.set_file(std::string(kFilePath), {body});

  const auto before = status_kib("VmRSS");
  ::testing::internal::CaptureStderr();
  auto result = download();
  const std::string said = ::testing::internal::GetCapturedStderr();
  const auto peak = status_kib("VmHWM");
  ASSERT_TRUE(before && peak);
  if (kResidentSizeShowsTheCode) {
    EXPECT_LT(*peak - std::min(*peak, *before), 8u * 1024) << "peak resident growth in KiB";
  }
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(target()), body);
  EXPECT_NE(said.find("(it declares 10000000 tensors, more than the 65536 this engine reads)"), std::string::npos)
      << said;
}

}  // namespace
}  // namespace corvane::model
