#pragma once
// The engine configuration file "ai-config.toml" in the engine home: the local model
// provider, the agent loop, conversation cycles and episodes, the default per-thread budget,
// modes and the complexity gate. Read once at boot; never written, watched or re-read.
// Reading never fails: a missing file gives the defaults silently, and a file that cannot be
// read or parsed gives the defaults for the whole file after one warning record, so a single
// bad value never leaves half a configuration in force. The values are plain data, safe to
// copy and share between threads once loaded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::config {

// The local Ollama server's default endpoint: plain HTTP on the loopback interface.
inline constexpr std::string_view kLocalOllamaEndpoint = "http://127.0.0.1:11434";

struct ProviderSection {
  std::string ollama_base_url = std::string(kLocalOllamaEndpoint);
  std::string default_model = "qwen2.5-coder:3b";
  bool operator==(const ProviderSection&) const = default;
};

struct AgentSection {
  std::uint32_t max_iterations = 25;
  std::uint32_t max_subagents_concurrent = 4;
  std::uint8_t max_subagent_depth = 2;
  std::uint32_t max_parallel_tools = 6;
  bool operator==(const AgentSection&) const = default;
};

struct CycleSection {
  float boundary_ratio = 0.75f;
  std::uint32_t max_briefing_tokens = 3000;
  std::uint32_t min_recent_messages = 4;
  bool operator==(const CycleSection&) const = default;
};

struct EpisodeSection {
  std::uint64_t idle_close_ms = 900000;
  float topic_shift_threshold = 0.45f;
  std::uint32_t max_actions_per_episode = 50;
  bool operator==(const EpisodeSection&) const = default;
};

// Per-thread limits; an unset optional means that limit is absent. A default-constructed
// value is what a written table gives for the keys it leaves out (every limit unset); the
// budget used when no table is written at all is `default_thread_budget()`.
struct ThreadBudget {
  std::optional<double> max_usd_total;                    // maxUsdTotal
  std::optional<double> max_usd_per_turn;                 // maxUsdPerTurn
  std::optional<std::uint64_t> max_tokens_total;          // maxTokensTotal
  std::optional<std::uint32_t> max_subagent_spawns_per_window;  // maxSubagentSpawnsPerWindow
  std::optional<std::uint64_t> subagent_spawn_window_secs;      // subagentSpawnWindowSecs
  std::optional<std::uint32_t> max_iterations;            // maxIterations
  std::optional<std::uint64_t> token_cap;                 // tokenCap
  std::optional<std::uint64_t> child_token_cap;           // childTokenCap
  float token_warn_threshold = 0.8f;                      // tokenWarnThreshold
  float cap_extension_pct = 0.5f;                         // capExtensionPct
  bool operator==(const ThreadBudget&) const = default;
};

ThreadBudget default_thread_budget();

struct BudgetSection {
  ThreadBudget default_thread_budget = config::default_thread_budget();
  bool operator==(const BudgetSection&) const = default;
};

// `default_mode` only decides whether the file is valid: every accepted spelling names the
// same mode, so the section carries no data.
struct ModesSection {
  bool operator==(const ModesSection&) const = default;
};

struct ComplexitySection {
  float threshold_pct = 65.0f;
  std::uint64_t analyzer_timeout_ms = 600;
  bool operator==(const ComplexitySection&) const = default;
};

struct AiConfig {
  ProviderSection provider;
  AgentSection agent;
  CycleSection cycle;
  EpisodeSection episode;
  BudgetSection budget;
  ModesSection modes;
  ComplexitySection complexity;
  bool operator==(const AiConfig&) const = default;
};

// Where the engine home is; the boot sequence passes `ResolvedHomeDir`.
class HomeDirSource {
 public:
  virtual ~HomeDirSource() = default;
  virtual std::filesystem::path home_dir() const = 0;
};

class ResolvedHomeDir final : public HomeDirSource {
 public:
  std::filesystem::path home_dir() const override;
};

// Parses the file's text; a Serialization error names the offending key or position.
Result<AiConfig> parse_ai_config(std::string_view text);

// Reads "ai-config.toml" in the source's home. Failures are logged under
// `corvane_engine::config` and give the complete defaults.
AiConfig load_ai_config(const HomeDirSource& source);

// The complexity gate's threshold: `threshold_pct` / 100, clamped to 0..1.
float plan_gate_threshold(const ComplexitySection& complexity);
// "complexity plan-gate threshold = {whole percent}% (embedded-scored)", for a status line.
std::string plan_gate_threshold_line(const ComplexitySection& complexity);

}  // namespace corvane::config
