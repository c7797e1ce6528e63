#pragma once
// Fakes for the research and worker targets: a research front whose four operations answer
// what the test scripts (and which records every call), a worker execution service that does
// the same, an embedding provider installed for a scope, and a temporary research directory.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "invocation/gateway/direct.h"
#include "research/research_front.h"
#include "invocation/targets/worker_execution.h"
#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::testing {

class ScriptedResearchFront final : public research::ResearchFront {
 public:
  using Hits = Result<std::vector<research::SearchHit>>;

  // Unset operations fail with Internal "not scripted: {operation}".
  std::function<Hits(std::string_view query, std::uint64_t k)> on_ground;
  std::function<Result<research::ResearchReport>(std::string_view, const research::EngineOpts&)>
      on_research;
  std::function<Result<research::FetchedPage>(std::string_view url)> on_fetch;
  std::function<Hits(std::string_view query, std::uint64_t k)> on_code_search;

  Hits ground(std::string_view query, std::uint64_t k) const override;
  Result<research::ResearchReport> research(std::string_view query,
                                                       const research::EngineOpts& opts) const override;
  Result<research::FetchedPage> fetch(std::string_view url) const override;
  Hits code_search(std::string_view query, std::uint64_t k) const override;

  // "ground {query} {k}", "research {query}", "fetch {url}", "code_search {query} {k}".
  std::vector<std::string> calls() const;
  std::optional<research::EngineOpts> last_opts() const;

 private:
  void record(std::string call) const;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::optional<research::EngineOpts> last_opts_;
};

class FakeWorkerExecutionService final : public invocation::targets::WorkerExecutionService {
 public:
  // Unset: the outcome of an ok slice with output {"ran": worker id}.
  std::function<invocation::targets::WorkerOutcome(const invocation::targets::WorkerInvocation&)> on_execute;

  invocation::targets::WorkerOutcome execute(const invocation::targets::WorkerInvocation& invocation,
                                             std::stop_token stop) const override;
  std::vector<invocation::targets::WorkerInvocation> seen() const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<invocation::targets::WorkerInvocation> seen_;
};

// Installs `provider` as the process-wide embedding provider until destroyed.
class ScopedEmbedProvider {
 public:
  explicit ScopedEmbedProvider(invocation::gateway::EmbedProvider provider);
  ~ScopedEmbedProvider();
  ScopedEmbedProvider(const ScopedEmbedProvider&) = delete;
  ScopedEmbedProvider& operator=(const ScopedEmbedProvider&) = delete;
};

// An embedding provider answering one vector of `dim` copies of `value` per text (or `vector`
// itself when set), recording each call's dimension and daemon flag; or failing; or answering
// no vectors.
struct ScriptedEmbedder {
  enum class Mode { Answer, Fail, NoVector } mode = Mode::Answer;
  float value = 0.25f;
  std::optional<std::vector<float>> vector;
  std::vector<std::string> texts;               // every text asked for
  std::vector<std::optional<std::uint64_t>> dims;
  std::vector<bool> daemon_only;

  invocation::gateway::EmbedProvider provider();
};

// A fresh research directory named by CORVANE_RESEARCH_DIR until destroyed.
class TempResearchDir {
 public:
  TempResearchDir();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path db() const { return dir_.path() / "research.db"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// A fresh web directory named by CORVANE_WEB_DIR until destroyed.
class TempWebDir {
 public:
  TempWebDir();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path db() const { return dir_.path() / "web.db"; }
  std::filesystem::path seeds() const { return dir_.path() / "seeds.toml"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace corvane::testing
