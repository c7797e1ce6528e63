/*
 * Reads `ai-config.toml` from the home directory into an `AiConfig`, starting from the built-in
 * defaults and overwriting what the file gives. `load_ai_config` finds and reads the text,
 * `parse_ai_config` matches each top-level key to an entry of the section table, and that entry's
 * field list picks a typed reader for every value. Errors travel back as text naming the full key
 * path. The parser reports them to its caller, while the loader logs them and falls back to
 * defaults. The last two functions turn the complexity percentage into a ratio and a log line.
 */
#include "config/ai_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/data_dirs.h"
#include "core/error.h"
#include "core/record_fields.h"
#include "core/status_line.h"
#include "core/toml_text.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"

namespace corvane::config {
namespace {

constexpr std::string_view kFileName = "ai-config.toml";
constexpr std::string_view kLogTarget = "corvane_engine::config";

using ParseError = std::string;
using Outcome = std::optional<ParseError>;  // none: the value was read

// The tests leave only TOML's date, time and date-time values for the last line.
std::string describe(const toml::node& node) {
  if (auto* s = node.as_string()) return fmt::format("string \"{}\"", s->get());
  if (auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (auto* f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
  if (auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_array()) return "array";
  if (node.is_table()) return "table";
  return "date or time";
}

// With `boundary_ratio = true` under `[cycle]` the text is: invalid type: boolean `true`, expected
// f32 for key `cycle.boundary_ratio`.
ParseError invalid_type(const toml::node& node, std::string_view expected, std::string_view key) {
  return fmt::format("invalid type: {}, expected {} for key `{}`", describe(node), expected, key);
}

// One value of a key. Each overload reads the TOML value for the type the key has.
template <typename T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
  static tl::expected<std::string, ParseError> read(const toml::node& node, std::string_view key) {
    if (auto* s = node.as_string()) return s->get();
    return tl::unexpected(invalid_type(node, "a string", key));
  }
};

template <typename U>
  requires std::is_unsigned_v<U>
struct ValueReader<U> {
  static tl::expected<U, ParseError> read(const toml::node& node, std::string_view key) {
    // Used in messages only; the range check below relies on the limits of `U` itself.
    constexpr auto kName = sizeof(U) == 1 ? "u8" : sizeof(U) == 4 ? "u32" : "u64";
    auto* integer = node.as_integer();
    if (!integer) return tl::unexpected(invalid_type(node, kName, key));
    std::int64_t value = integer->get();
    // The sign is tested before the cast, because -1 converted to unsigned would become the
    // largest 64-bit value and pass for a u64 key. For a u8 key 255 is read and 256 refused.
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<U>::max()) {
      return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {} for key `{}`", value, kName, key));
    }
    return static_cast<U>(value);
  }
};

// Floats accept integers too (70 reads as 70.0); 32-bit keys are narrowed without a range check.
template <typename F>
  requires std::is_floating_point_v<F>
struct ValueReader<F> {
  static tl::expected<F, ParseError> read(const toml::node& node, std::string_view key) {
    if (auto* f = node.as_floating_point()) return static_cast<F>(f->get());
    if (auto* i = node.as_integer()) return static_cast<F>(static_cast<double>(i->get()));
    return tl::unexpected(invalid_type(node, sizeof(F) == 4 ? "f32" : "f64", key));
  }
};

// A value that is read always yields a filled optional. TOML has no null, so a limit stays unset
// only by leaving its key out.
template <typename T>
struct ValueReader<std::optional<T>> {
  static tl::expected<std::optional<T>, ParseError> read(const toml::node& node, std::string_view key) {
    return ValueReader<T>::read(node, key).map([](T value) { return std::optional<T>(std::move(value)); });
  }
};

// A key of a table-like value: its name and how to read it into the structure.
template <typename S>
struct Field {
  std::string_view key;
  // `path` is there for error messages alone. The readers built below assign to the structure only
  // after the value was accepted, so a refused value leaves its member as it was.
  std::function<Outcome(const toml::node&, const std::string& path, S&)> read;
};

// The member's declared type selects the reader, so changing a type in the structure also changes
// what the file may contain, and a type without a `ValueReader` does not compile.
template <typename S, typename V>
Field<S> field(std::string_view key, V S::*member) {
  return {key, [member](const toml::node& node, const std::string& path, S& out) -> Outcome {
            auto value = ValueReader<V>::read(node, path);
            if (!value) return value.error();
            out.*member = std::move(*value);
            return std::nullopt;
          }};
}

// A percent or a ratio: a value that is not finite or lies outside [low, high] is refused with
// its key, rather than clamped or converted into nonsense further on.
template <typename S>
Field<S> bounded_field(std::string_view key, float S::*member, float low, float high) {
  return {key, [member, low, high](const toml::node& node, const std::string& path, S& out) -> Outcome {
            auto value = ValueReader<float>::read(node, path);
            if (!value) return value.error();
            // The finite test is needed for NaN, which TOML can write as `nan`: both comparisons
            // are false for it, so the bounds alone would let it through. The bounds themselves
            // are accepted, so a ratio may be exactly 0 or 1.
            if (!std::isfinite(*value) || *value < low || *value > high) {
              return fmt::format("invalid value: floating point `{}`, expected a number from {} to {} for key `{}`",
                                 *value, low, high, path);
            }
            out.*member = *value;
            return std::nullopt;
          }};
}

// Reads a structure written as a table (standard or inline) or as an array of its values in
// key order. Keys not given keep the value `out` already holds; unknown keys and surplus
// array values are ignored.
template <typename S>
Outcome read_struct(const toml::node& node, const std::string& path, const std::vector<Field<S>>& fields, S& out) {
  if (auto* table = node.as_table()) {
    // Walks the field list, not the file, so of two faulty keys in one section the one listed
    // first is reported.
    for (const auto& f : fields) {
      if (const toml::node* value = table->get(f.key)) {
        if (auto error = f.read(*value, fmt::format("{}.{}", path, f.key), out)) return error;
      }
    }
    return std::nullopt;
  }
  if (auto* array = node.as_array()) {
    // Values are matched to fields by position: `cycle = [0.5]` sets `boundary_ratio` and leaves
    // the other two keys alone. Reordering a field list or inserting into its middle therefore
    // changes the meaning of arrays already written; new fields belong at the end.
    size_t given = std::min(array->size(), fields.size());
    for (size_t i = 0; i < given; ++i) {
      if (auto error = fields[i].read(*array->get(i), fmt::format("{}.{}", path, fields[i].key), out)) return error;
    }
    return std::nullopt;
  }
  return invalid_type(node, "a table or an array", path);
}

// These keys are camelCase, unlike those of the sections. Their order is part of the format as
// well, since a budget may be written as an array.
const std::vector<Field<ThreadBudget>>& thread_budget_fields() {
  static const std::vector<Field<ThreadBudget>> fields = {
      field("maxUsdTotal", &ThreadBudget::max_usd_total),
      field("maxUsdPerTurn", &ThreadBudget::max_usd_per_turn),
      field("maxTokensTotal", &ThreadBudget::max_tokens_total),
      field("maxSubagentSpawnsPerWindow", &ThreadBudget::max_subagent_spawns_per_window),
      field("subagentSpawnWindowSecs", &ThreadBudget::subagent_spawn_window_secs),
      field("maxIterations", &ThreadBudget::max_iterations),
      field("tokenCap", &ThreadBudget::token_cap),
      field("childTokenCap", &ThreadBudget::child_token_cap),
      field("tokenWarnThreshold", &ThreadBudget::token_warn_threshold),
      field("capExtensionPct", &ThreadBudget::cap_extension_pct),
  };
  return fields;
}

// Checks the word and stores nothing, which is why the section parameter has no name. The
// comparison is exact: `Plan` and `PLAN` pass, `pLan` and `GOAL` do not.
Outcome read_default_mode(const toml::node& node, const std::string& path, ModesSection&) {
  static constexpr std::array<std::string_view, 16> kAccepted = {
      "agent", "Agent", "AGENT", "auto", "Auto", "AUTO", "investigate", "Investigate",
      "INVESTIGATE", "plan", "Plan", "PLAN", "yolo", "Yolo", "YOLO", "goal"};
  auto text = ValueReader<std::string>::read(node, path);
  if (!text) return text.error();
  if (std::find(kAccepted.begin(), kAccepted.end(), *text) != kAccepted.end()) return std::nullopt;
  // Each name is also taken capitalised or in capitals ("goal" only as written); the message
  // lists each once.
  static constexpr std::array<std::string_view, 6> kModes = {"agent", "auto", "investigate", "plan", "yolo", "goal"};
  return fmt::format("{} for key `{}`", json::unknown_variant_message(*text, kModes), path);
}

Outcome read_budget_table(const toml::node& node, const std::string& path, BudgetSection& out) {
  // A written budget table starts from "every limit unset", not from the full defaults.
  ThreadBudget budget;
  // Reads into the local budget, so an error leaves `out` unchanged. A table holding only
  // `maxIterations = 20` gives a budget with that single limit; the amounts from
  // `default_thread_budget()` are not filled in.
  if (auto error = read_struct(node, path, thread_budget_fields(), budget)) return error;
  out.default_thread_budget = budget;
  return std::nullopt;
}

// The seven sections in their order; the position is also the top-level key order.
using SectionReader = std::function<Outcome(const toml::node&, AiConfig&)>;

// The field list moves into the returned function and lives as long as it does. `name` is kept as
// a view, so it must outlive the table, as the string literals used here do. It begins each error
// path, as in `budget.default_thread_budget.tokenCap`.
template <typename S>
SectionReader section(std::string_view name, S AiConfig::*member, std::vector<Field<S>> fields) {
  return [name, member, fields = std::move(fields)](const toml::node& node, AiConfig& config) {
    return read_struct(node, std::string(name), fields, config.*member);
  };
}

struct Section {
  std::string_view name;
  SectionReader read;
};

// Built once, on first use. Each name stands twice, first to match the top-level key and then to
// begin error paths, so both must be changed together. A section not listed here is refused as an
// unknown field.
const std::vector<Section>& sections() {
  static const std::vector<Section> table = {
      {"provider", section<ProviderSection>("provider", &AiConfig::provider,
                                            {field("ollama_base_url", &ProviderSection::ollama_base_url),
                                             field("default_model", &ProviderSection::default_model)})},
      {"agent", section<AgentSection>("agent", &AiConfig::agent,
                                      {field("max_iterations", &AgentSection::max_iterations),
                                       field("max_subagents_concurrent", &AgentSection::max_subagents_concurrent),
                                       field("max_subagent_depth", &AgentSection::max_subagent_depth),
                                       field("max_parallel_tools", &AgentSection::max_parallel_tools)})},
      {"cycle", section<CycleSection>("cycle", &AiConfig::cycle,
                                      {bounded_field("boundary_ratio", &CycleSection::boundary_ratio, 0.0f, 1.0f),
                                       field("max_briefing_tokens", &CycleSection::max_briefing_tokens),
                                       field("min_recent_messages", &CycleSection::min_recent_messages)})},
      {"episode", section<EpisodeSection>("episode", &AiConfig::episode,
                                          {field("idle_close_ms", &EpisodeSection::idle_close_ms),
                                           bounded_field("topic_shift_threshold", &EpisodeSection::topic_shift_threshold, 0.0f, 1.0f),
                                           field("max_actions_per_episode", &EpisodeSection::max_actions_per_episode)})},
      {"budget", section<BudgetSection>("budget", &AiConfig::budget,
                                        {Field<BudgetSection>{"default_thread_budget", read_budget_table}})},
      {"modes", section<ModesSection>("modes", &AiConfig::modes, {Field<ModesSection>{"default_mode", read_default_mode}})},
      {"complexity", section<ComplexitySection>("complexity", &AiConfig::complexity,
                                                {bounded_field("threshold_pct", &ComplexitySection::threshold_pct, 0.0f, 100.0f),
                                                 field("analyzer_timeout_ms", &ComplexitySection::analyzer_timeout_ms)})},
  };
  return table;
}

// Lists the accepted names in table order, so a new section shows up in the message by itself.
// Only top-level keys are this strict; unknown keys inside a section are skipped.
ParseError unknown_top_level_key(std::string_view key) {
  std::string expected;
  for (const auto& s : sections()) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", s.name);
  }
  return fmt::format("unknown field `{}`, expected one of {}", key, expected);
}

// Equal positions compare false both ways, as `std::sort` requires of its ordering.
bool earlier_in_file(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// Reads the whole file; none when it is not a readable UTF-8 file, with the reason in `error`.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::string& error) {
  // The result has two layers: an error for a failed read, and an empty optional for a file that
  // does not exist.
  auto read = platform::read_whole_file(path);
  if (!read) {
    error = read.error().text();
    return std::nullopt;
  }
  // Gone since the caller saw it: the same reason an open would give.
  if (!*read) {
    error = platform::OsError{ENOENT}.text();
    return std::nullopt;
  }
  if (!is_valid_utf8(**read)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace

// `token_warn_threshold` and `cap_extension_pct` are not assigned and keep their initial state.
// With these amounts, ten turns that each reach the per-turn limit of 0.5 use up the total of 5.0.
ThreadBudget default_thread_budget() {
  ThreadBudget budget;
  budget.max_usd_total = 5.0;
  budget.max_usd_per_turn = 0.5;
  budget.max_tokens_total = 5000000;
  budget.max_subagent_spawns_per_window = 4;
  budget.subagent_spawn_window_secs = 300;
  budget.max_iterations = 10;
  budget.token_cap = 100000;
  budget.child_token_cap = 10000;
  return budget;
}

std::filesystem::path ResolvedHomeDir::home_dir() const { return resolve_home_dir(); }

Result<AiConfig> parse_ai_config(std::string_view text) {
  // The factory passed in makes syntax errors the same serialization kind as the errors raised
  // below.
  auto parsed = parse_toml_file_text(text, kFileName, &EngineError::serialization);
  if (!parsed) return fail(parsed.error());
  // `entries` holds views and pointers into this table, so `parsed` has to stay alive until the
  // loop is done.
  const toml::table& root = *parsed;
  // Keys are taken in the order they are written, so the first fault in the file is the one
  // reported.
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (const auto& [key, node] : root) entries.emplace_back(key.str(), &node);
  // The table iterates by key name, so without the sort a fault in `agent` would be reported ahead
  // of one in a `modes` section written above it.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return earlier_in_file(a.second->source().begin, b.second->source().begin);
  });
  AiConfig config;
  for (const auto& [key, node] : entries) {
    std::string_view name = key;  // a lambda cannot capture a structured binding before clang 16
    auto known = std::find_if(sections().begin(), sections().end(), [&](const Section& s) { return s.name == name; });
    if (known == sections().end()) return fail(EngineError::serialization(unknown_top_level_key(key)));
    // The first error drops the whole configuration, including sections already read, so a caller
    // never sees a half-filled one.
    if (auto error = known->read(*node, config)) return fail(EngineError::serialization(*error));
  }
  return config;
}

// Has no error result: whatever goes wrong with the file, the caller gets a usable configuration,
// and only the log tells the difference.
AiConfig load_ai_config(const HomeDirSource& source) {
  std::filesystem::path path = source.home_dir() / std::string(kFileName);
  struct stat metadata {};
  // A failed `stat` gives the defaults without a warning, because having no file is a normal
  // setup. Failures after this point are logged.
  if (::stat(path.c_str(), &metadata) != 0) return AiConfig{};
  std::string error;
  std::optional<std::string> text = read_text_file(path, error);
  if (!text) {
    log_warn(kLogTarget, fmt::format("[ai/config] failed to read {}: {}; using defaults", kFileName, error));
    return AiConfig{};
  }
  auto parsed = parse_ai_config(*text);
  // One bad value costs the entire file: valid settings in other sections are replaced by defaults
  // too.
  if (!parsed) {
    log_warn(kLogTarget, fmt::format("[ai/config] failed to parse {}: {}; using defaults", kFileName, parsed.error().message()));
    return AiConfig{};
  }
  return *parsed;
}

// Turns 70 percent into 0.7. The parser already refuses values outside 0 to 100, so the clamp
// matters for sections filled in by other means, where 150 becomes 1.
float plan_gate_threshold(const ComplexitySection& complexity) {
  return std::clamp(complexity.threshold_pct / 100.0f, 0.0f, 1.0f);
}

std::string plan_gate_threshold_line(const ComplexitySection& complexity) {
  // Clamped and truncated in percent: 70 / 100 * 100 is 69.99998 in single precision, and the
  // line must still say 70.
  float percent = std::isnan(complexity.threshold_pct) ? 0.0f : std::clamp(complexity.threshold_pct, 0.0f, 100.0f);
  // The cast cuts off the fraction, so 42.9 is shown as 42%.
  return fmt::format("complexity plan-gate threshold = {}% (embedded-scored)", static_cast<int>(percent));
}

}  // namespace corvane::config
