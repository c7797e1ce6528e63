/*
 * Stands in for the research front, the worker execution service and the embedder, with answers
 * supplied by callbacks or simple settings. Calls are recorded before an answer is chosen, so
 * failed ones show up as well. Research operations without a callback return an error, whereas
 * worker execution has a default success. The scoped helpers install an embed provider or point an
 * environment variable at a temporary directory.
 */
#include "support/scripted_research.h"

#include <fmt/format.h>

namespace corvane::testing {

using research::EngineOpts;
using research::FetchedPage;
using research::ResearchReport;
using invocation::targets::WorkerInvocation;
using invocation::targets::WorkerOutcome;

namespace {
EngineError not_scripted(std::string_view operation) {
  // Names the operation, so a test that reaches an unexpected call shows which callback it lacks.
  return EngineError::internal(fmt::format("not scripted: {}", operation));
}
}  // namespace

void ScriptedResearchFront::record(std::string call) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

ScriptedResearchFront::Hits ScriptedResearchFront::ground(std::string_view query, std::uint64_t k) const {
  record(fmt::format("ground {} {}", query, k));
  if (!on_ground) return fail(not_scripted("ground"));
  return on_ground(query, k);
}

Result<ResearchReport> ScriptedResearchFront::research(std::string_view query, const EngineOpts& opts) const {
  record(fmt::format("research {}", query));
  {
    std::lock_guard lock(mutex_);
    // Stored before the callback check, so last_opts() reflects the latest research call even when
    // that call fails as not scripted.
    last_opts_ = opts;
  }
  if (!on_research) return fail(not_scripted("research"));
  return on_research(query, opts);
}

Result<FetchedPage> ScriptedResearchFront::fetch(std::string_view url) const {
  record(fmt::format("fetch {}", url));
  if (!on_fetch) return fail(not_scripted("fetch"));
  return on_fetch(url);
}

ScriptedResearchFront::Hits ScriptedResearchFront::code_search(std::string_view query, std::uint64_t k) const {
  record(fmt::format("code_search {} {}", query, k));
  if (!on_code_search) return fail(not_scripted("code_search"));
  return on_code_search(query, k);
}

std::vector<std::string> ScriptedResearchFront::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<EngineOpts> ScriptedResearchFront::last_opts() const {
  std::lock_guard lock(mutex_);
  return last_opts_;
}

WorkerOutcome FakeWorkerExecutionService::execute(const WorkerInvocation& invocation, std::stop_token) const {
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(invocation);
  }
  // Called outside the lock, so the callback may use seen(), which already includes this
  // invocation.
  if (on_execute) return on_execute(invocation);
  WorkerOutcome outcome;
  outcome.invocation_id = invocation.invocation_id;
  // The default outcome echoes the worker and invocation ids, letting a test match a result to its
  // request without scripting anything.
  outcome.output = json::Value{{"ran", invocation.worker_id}};
  outcome.evidence = json::Value{{"idempotent", true}};
  return outcome;
}

std::vector<WorkerInvocation> FakeWorkerExecutionService::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

ScopedEmbedProvider::ScopedEmbedProvider(invocation::gateway::EmbedProvider provider) {
  invocation::gateway::direct_routes().set_embed_provider(std::move(provider));
}

// Clears the provider rather than putting an earlier one back, so an inner scope would leave an
// outer one with none.
ScopedEmbedProvider::~ScopedEmbedProvider() { invocation::gateway::direct_routes().set_embed_provider(nullptr); }

invocation::gateway::EmbedProvider ScriptedEmbedder::provider() {
  // The provider captures this embedder by pointer, so the embedder must outlive its installation
  // in the routes.
  return [this](std::optional<std::uint64_t> dim, std::span<const std::string> asked, invocation::targets::EmbedKind,
                bool daemon, std::stop_token) -> Result<invocation::gateway::EmbedVectors> {
    texts.insert(texts.end(), asked.begin(), asked.end());
    dims.push_back(dim);
    daemon_only.push_back(daemon);
    if (mode == Mode::Fail) return fail(EngineError::ai("embedder down"));
    // Returns an empty list however many texts were asked for, unlike the cases below, which give
    // one vector per text.
    if (mode == Mode::NoVector) return invocation::gateway::EmbedVectors{};
    // A fixed vector is used as it is, even if its length differs from the requested dimension.
    if (vector) return invocation::gateway::EmbedVectors(asked.size(), *vector);
    // Two texts with no dimension give two vectors of four floats, each float equal to value.
    return invocation::gateway::EmbedVectors(asked.size(), std::vector<float>(dim.value_or(4), value));
  };
}

// The variable's value comes from dir_, so dir_ must be declared before env_ in the class;
// TempWebDir needs the same order.
TempResearchDir::TempResearchDir() : env_("CORVANE_RESEARCH_DIR", dir_.path().string()) {}

TempWebDir::TempWebDir() : env_("CORVANE_WEB_DIR", dir_.path().string()) {}

}  // namespace corvane::testing
