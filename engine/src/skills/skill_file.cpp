#include "skills/skill_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <type_traits>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/json.h"
#include "core/overloaded.h"
#include "core/time_format.h"
#include "core/unicode_text.h"
#include "skills/block_yaml.h"

namespace corvane::skills {
namespace {

constexpr std::string_view kMarker = "---\n";
constexpr std::string_view kExtension = ".md";

// ---- Writing: the record as a tree of plain values ----

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

json::Value time_text(const std::optional<WallTime>& time) {
  return time ? json::Value(format_rfc3339_exact(*time, UtcSuffix::Z)) : json::Value();
}

template <typename T>
json::Value optional_number(const std::optional<T>& number) {
  return number ? json::Value(*number) : json::Value();
}

std::string_view tier_name(SkillTier tier) {
  switch (tier) {
    case SkillTier::Global: return "global";
    case SkillTier::Org: return "org";
    case SkillTier::User: return "user";
  }
  return "user";
}

constexpr std::array<std::string_view, 5> kLayerNames = {"user", "product", "component", "agent", "subagent"};
constexpr std::array<std::string_view, 5> kTriggerNames = {"explicit", "keyword", "pattern", "regex", "chained"};

json::Value scope_tree(const SkillScope& scope) {
  return std::visit(Overloaded{
                        [](const SkillScope::Anywhere&) { return json::Value("anywhere"); },
                        [](const SkillScope::Workspace& w) {
                          return json::Value{{"workspace", json::Value{{"name", w.name}}}};
                        },
                        [](const SkillScope::Thread& t) { return json::Value{{"thread", json::Value{{"id", t.id}}}}; },
                    },
                    scope.place);
}

json::Value layer_tree(const SkillLayer& layer) {
  json::Value tree = json::Value::object();
  tree["kind"] = std::string(kLayerNames[static_cast<std::size_t>(layer.kind)]);
  if (layer.kind != SkillLayer::Kind::User && layer.kind != SkillLayer::Kind::Product) tree["id"] = layer.id;
  return tree;
}

json::Value trigger_tree(const SkillTrigger& trigger) {
  json::Value tree = json::Value::object();
  tree["kind"] = std::string(kTriggerNames[static_cast<std::size_t>(trigger.kind)]);
  switch (trigger.kind) {
    case SkillTrigger::Kind::Explicit: break;
    case SkillTrigger::Kind::Keyword: tree["tokens"] = trigger.tokens; break;
    case SkillTrigger::Kind::Pattern: tree["pattern_id"] = trigger.pattern_id; break;
    case SkillTrigger::Kind::Regex: tree["patterns"] = trigger.patterns; break;
    case SkillTrigger::Kind::Chained: tree["upstream_skill_id"] = trigger.upstream_skill_id; break;
  }
  return tree;
}

json::Value metrics_tree(const SkillMetrics& m) {
  return json::Value{
      {"avgDurationMs", optional_number(m.avg_duration_ms)},
      {"avgInputTokens", optional_number(m.avg_input_tokens)},
      {"avgOutputTokens", optional_number(m.avg_output_tokens)},
      {"executionCount", m.execution_count},
      {"failureCount", m.failure_count},
      {"lastFailure", time_text(m.last_failure)},
      {"lastSuccess", time_text(m.last_success)},
      {"lastUsed", time_text(m.last_used)},
      {"successCount", m.success_count},
      {"userAcceptCount", m.user_accept_count},
      {"userRejectCount", m.user_reject_count},
  };
}

json::Value record_tree(const SkillRecord& record) {
  const SkillDefinition& d = record.definition;
  json::Value triggers = json::Value::array();
  for (const auto& trigger : d.triggers) triggers.push_back(trigger_tree(trigger));
  json::Value tree = json::Value::object();
  tree["createdAt"] = time_text(record.created_at);
  tree["dependsOn"] = d.depends_on;
  tree["description"] = d.description;
  tree["enabled"] = record.enabled;
  tree["id"] = d.id;
  tree["layer"] = layer_tree(d.layer);
  tree["metrics"] = metrics_tree(record.metrics);
  tree["name"] = d.name;
  tree["playbookId"] = optional_text(d.playbook_id);
  // The body is the file's markdown, never the front matter's.
  tree["promptOverlay"] = json::Value{
      {"persistent", d.prompt_overlay.persistent}, {"system", nullptr}, {"user", optional_text(d.prompt_overlay.user)}};
  tree["scope"] = scope_tree(d.scope);
  tree["source"] = optional_text(d.source);
  tree["tags"] = d.tags;
  tree["tier"] = std::string(tier_name(d.tier));
  tree["toolsAllowed"] = d.tools_allowed;
  tree["toolsDenied"] = d.tools_denied;
  tree["triggers"] = std::move(triggers);
  tree["updatedAt"] = time_text(record.updated_at);
  tree["version"] = json::Value{{"major", d.version.major}, {"minor", d.version.minor}, {"patch", d.version.patch}};
  return tree;
}

// ---- Reading: strict, one problem at a time ----

EngineError bad(std::string message) { return EngineError::serialization(std::move(message)); }

Result<void> only_keys(const YAML::Node& map, std::string_view what, std::initializer_list<std::string_view> keys) {
  if (!map.IsMap()) return fail(bad(fmt::format("invalid type: {} is not a map", what)));
  for (const auto& entry : map) {
    const std::string key = entry.first.as<std::string>();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return fail(bad(fmt::format("unknown field `{}` in {}", key, what)));
    }
  }
  return {};
}

Result<YAML::Node> field(const YAML::Node& map, std::string_view key) {
  YAML::Node node = map[std::string(key)];
  if (!node.IsDefined()) return fail(bad(json::missing_field_message(key)));
  return node;
}

Result<std::string> text_of(const YAML::Node& node, std::string_view key) {
  if (!node.IsScalar()) return fail(bad(fmt::format("invalid type: `{}` is not a string", key)));
  return node.Scalar();
}

Result<std::string> text_field(const YAML::Node& map, std::string_view key) {
  auto node = field(map, key);
  if (!node) return fail(node.error());
  return text_of(*node, key);
}

Result<std::optional<std::string>> optional_text_field(const YAML::Node& map, std::string_view key) {
  auto node = field(map, key);
  if (!node) return fail(node.error());
  if (node->IsNull()) return std::optional<std::string>();
  auto text = text_of(*node, key);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::vector<std::string>> text_list_field(const YAML::Node& map, std::string_view key) {
  auto node = field(map, key);
  if (!node) return fail(node.error());
  if (!node->IsSequence()) return fail(bad(fmt::format("invalid type: `{}` is not a sequence", key)));
  std::vector<std::string> list;
  for (const auto& item : *node) {
    auto text = text_of(item, key);
    if (!text) return fail(text.error());
    list.push_back(std::move(*text));
  }
  return list;
}

template <typename T>
Result<std::optional<T>> optional_number_field(const YAML::Node& map, std::string_view key) {
  auto node = field(map, key);
  if (!node) return fail(node.error());
  if (node->IsNull()) return std::optional<T>();
  const std::string text = node->IsScalar() ? node->Scalar() : std::string();
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return fail(bad(fmt::format("invalid type: `{}` is not an unsigned integer of its size", key)));
  }
  return std::optional<T>(value);
}

template <typename T>
Result<T> number_field(const YAML::Node& map, std::string_view key) {
  auto value = optional_number_field<T>(map, key);
  if (!value) return fail(value.error());
  if (!*value) return fail(bad(fmt::format("invalid type: `{}` is null", key)));
  return **value;
}

Result<bool> bool_field(const YAML::Node& map, std::string_view key) {
  auto node = field(map, key);
  if (!node) return fail(node.error());
  if (node->IsScalar() && node->Scalar() == "true") return true;
  if (node->IsScalar() && node->Scalar() == "false") return false;
  return fail(bad(fmt::format("invalid type: `{}` is not a boolean", key)));
}

Result<std::optional<WallTime>> optional_time_field(const YAML::Node& map, std::string_view key) {
  auto text = optional_text_field(map, key);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<WallTime>();
  auto time = parse_rfc3339(**text);
  if (!time) return fail(bad(fmt::format("`{}`: {}", key, time.error().message())));
  return std::optional<WallTime>(*time);
}

Result<WallTime> time_field(const YAML::Node& map, std::string_view key) {
  auto time = optional_time_field(map, key);
  if (!time) return fail(time.error());
  if (!*time) return fail(bad(fmt::format("invalid type: `{}` is null", key)));
  return **time;
}

template <std::size_t N>
Result<std::size_t> variant_index(const std::string& name, const std::array<std::string_view, N>& names,
                                  std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return fail(bad(fmt::format("unknown variant `{}` in `{}`", name, key)));
}

Result<SkillTier> read_tier(const YAML::Node& map) {
  auto name = text_field(map, "tier");
  if (!name) return fail(name.error());
  constexpr std::array<std::string_view, 3> kTiers = {"global", "org", "user"};
  auto index = variant_index(*name, kTiers, "tier");
  if (!index) return fail(index.error());
  return static_cast<SkillTier>(*index);
}

Result<SkillScope> read_scope(const YAML::Node& map) {
  auto node = field(map, "scope");
  if (!node) return fail(node.error());
  if (node->IsScalar() && node->Scalar() == "anywhere") return SkillScope{};
  if (node->IsMap() && node->size() == 1) {
    if (YAML::Node workspace = (*node)["workspace"]; workspace.IsDefined()) {
      if (auto checked = only_keys(workspace, "scope.workspace", {"name"}); !checked) return fail(checked.error());
      auto name = text_field(workspace, "name");
      if (!name) return fail(name.error());
      return SkillScope{SkillScope::Workspace{std::move(*name)}};
    }
    if (YAML::Node thread = (*node)["thread"]; thread.IsDefined()) {
      if (auto checked = only_keys(thread, "scope.thread", {"id"}); !checked) return fail(checked.error());
      auto id = text_field(thread, "id");
      if (!id) return fail(id.error());
      return SkillScope{SkillScope::Thread{std::move(*id)}};
    }
  }
  return fail(bad("unknown variant of `scope`, expected `anywhere`, `workspace` or `thread`"));
}

Result<SkillLayer> read_layer(const YAML::Node& map) {
  auto node = field(map, "layer");
  if (!node) return fail(node.error());
  if (!node->IsMap()) return fail(bad("invalid type: `layer` is not a map"));
  auto kind_name = text_field(*node, "kind");
  if (!kind_name) return fail(kind_name.error());
  auto index = variant_index(*kind_name, kLayerNames, "layer");
  if (!index) return fail(index.error());
  SkillLayer layer{static_cast<SkillLayer::Kind>(*index), {}};
  if (layer.kind == SkillLayer::Kind::User || layer.kind == SkillLayer::Kind::Product) {
    if (auto checked = only_keys(*node, "layer", {"kind"}); !checked) return fail(checked.error());
    return layer;
  }
  if (auto checked = only_keys(*node, "layer", {"id", "kind"}); !checked) return fail(checked.error());
  auto id = text_field(*node, "id");
  if (!id) return fail(id.error());
  layer.id = std::move(*id);
  return layer;
}

// The trigger's one data field under `key` (a text or a list of texts), and no other key.
template <typename T>
Result<void> read_trigger_data(const YAML::Node& node, std::string_view key, T& into) {
  if (auto checked = only_keys(node, "a trigger", {"kind", key}); !checked) return checked;
  Result<T> value = fail(bad("unreachable"));
  if constexpr (std::is_same_v<T, std::string>) {
    value = text_field(node, key);
  } else {
    value = text_list_field(node, key);
  }
  if (!value) return fail(value.error());
  into = std::move(*value);
  return {};
}

Result<SkillTrigger> read_trigger(const YAML::Node& node) {
  if (!node.IsMap()) return fail(bad("invalid type: a trigger is not a map"));
  auto kind_name = text_field(node, "kind");
  if (!kind_name) return fail(kind_name.error());
  auto index = variant_index(*kind_name, kTriggerNames, "triggers");
  if (!index) return fail(index.error());
  SkillTrigger trigger;
  trigger.kind = static_cast<SkillTrigger::Kind>(*index);
  Result<void> read;
  switch (trigger.kind) {
    case SkillTrigger::Kind::Explicit: read = only_keys(node, "a trigger", {"kind"}); break;
    case SkillTrigger::Kind::Keyword: read = read_trigger_data(node, "tokens", trigger.tokens); break;
    case SkillTrigger::Kind::Pattern: read = read_trigger_data(node, "pattern_id", trigger.pattern_id); break;
    case SkillTrigger::Kind::Regex: read = read_trigger_data(node, "patterns", trigger.patterns); break;
    case SkillTrigger::Kind::Chained:
      read = read_trigger_data(node, "upstream_skill_id", trigger.upstream_skill_id);
      break;
  }
  if (!read) return fail(read.error());
  return trigger;
}

Result<std::vector<SkillTrigger>> read_triggers(const YAML::Node& map) {
  auto node = field(map, "triggers");
  if (!node) return fail(node.error());
  if (!node->IsSequence()) return fail(bad("invalid type: `triggers` is not a sequence"));
  std::vector<SkillTrigger> triggers;
  for (const auto& item : *node) {
    auto trigger = read_trigger(item);
    if (!trigger) return fail(trigger.error());
    triggers.push_back(std::move(*trigger));
  }
  return triggers;
}

Result<SkillPromptOverlay> read_overlay(const YAML::Node& map) {
  auto node = field(map, "promptOverlay");
  if (!node) return fail(node.error());
  if (auto checked = only_keys(*node, "promptOverlay", {"persistent", "system", "user"}); !checked) {
    return fail(checked.error());
  }
  auto system = field(*node, "system");
  if (!system) return fail(system.error());
  if (!system->IsNull()) return fail(bad("`promptOverlay.system` must be null: the body holds it"));
  auto persistent = bool_field(*node, "persistent");
  auto user = optional_text_field(*node, "user");
  if (!persistent) return fail(persistent.error());
  if (!user) return fail(user.error());
  return SkillPromptOverlay{std::nullopt, std::move(*user), *persistent};
}

Result<SkillVersion> read_version(const YAML::Node& map) {
  auto node = field(map, "version");
  if (!node) return fail(node.error());
  if (auto checked = only_keys(*node, "version", {"major", "minor", "patch"}); !checked) return fail(checked.error());
  auto major = number_field<std::uint32_t>(*node, "major");
  auto minor = number_field<std::uint32_t>(*node, "minor");
  auto patch = number_field<std::uint32_t>(*node, "patch");
  if (!major) return fail(major.error());
  if (!minor) return fail(minor.error());
  if (!patch) return fail(patch.error());
  return SkillVersion{*major, *minor, *patch};
}

// One field of a record read in turn: once a read has failed, `ok` keeps that first failure
// and later reads are skipped.
template <typename R, typename T>
void take_field(Result<void>& ok, R result, T& into) {
  if (!ok) return;
  if (!result) {
    ok = fail(result.error());
    return;
  }
  into = std::move(*result);
}

Result<SkillMetrics> read_metrics(const YAML::Node& map) {
  auto node = field(map, "metrics");
  if (!node) return fail(node.error());
  if (auto checked = only_keys(*node, "metrics",
                               {"avgDurationMs", "avgInputTokens", "avgOutputTokens", "executionCount", "failureCount",
                                "lastFailure", "lastSuccess", "lastUsed", "successCount", "userAcceptCount",
                                "userRejectCount"});
      !checked) {
    return fail(checked.error());
  }
  SkillMetrics m;
  Result<void> ok;
  auto take = [&ok](auto result, auto& into) { take_field(ok, std::move(result), into); };
  take(number_field<std::uint32_t>(*node, "executionCount"), m.execution_count);
  take(number_field<std::uint32_t>(*node, "successCount"), m.success_count);
  take(number_field<std::uint32_t>(*node, "failureCount"), m.failure_count);
  take(number_field<std::uint32_t>(*node, "userAcceptCount"), m.user_accept_count);
  take(number_field<std::uint32_t>(*node, "userRejectCount"), m.user_reject_count);
  take(optional_time_field(*node, "lastUsed"), m.last_used);
  take(optional_time_field(*node, "lastSuccess"), m.last_success);
  take(optional_time_field(*node, "lastFailure"), m.last_failure);
  take(optional_number_field<std::uint64_t>(*node, "avgDurationMs"), m.avg_duration_ms);
  take(optional_number_field<std::uint32_t>(*node, "avgInputTokens"), m.avg_input_tokens);
  take(optional_number_field<std::uint32_t>(*node, "avgOutputTokens"), m.avg_output_tokens);
  if (!ok) return fail(ok.error());
  return m;
}

Result<SkillRecord> read_record(const YAML::Node& root) {
  if (auto checked = only_keys(root, "the front matter",
                               {"createdAt", "dependsOn", "description", "enabled", "id", "layer", "metrics", "name",
                                "playbookId", "promptOverlay", "scope", "source", "tags", "tier", "toolsAllowed",
                                "toolsDenied", "triggers", "updatedAt", "version"});
      !checked) {
    return fail(checked.error());
  }
  SkillRecord r;
  SkillDefinition& d = r.definition;
  Result<void> ok;
  auto take = [&ok](auto result, auto& into) { take_field(ok, std::move(result), into); };
  take(text_field(root, "id"), d.id);
  if (ok) ok = check_skill_id(d.id);
  take(text_field(root, "name"), d.name);
  take(text_field(root, "description"), d.description);
  take(read_tier(root), d.tier);
  take(read_scope(root), d.scope);
  take(read_layer(root), d.layer);
  take(read_triggers(root), d.triggers);
  take(text_list_field(root, "toolsAllowed"), d.tools_allowed);
  take(text_list_field(root, "toolsDenied"), d.tools_denied);
  take(read_overlay(root), d.prompt_overlay);
  take(optional_text_field(root, "playbookId"), d.playbook_id);
  take(text_list_field(root, "tags"), d.tags);
  take(optional_text_field(root, "source"), d.source);
  take(read_version(root), d.version);
  take(text_list_field(root, "dependsOn"), d.depends_on);
  take(read_metrics(root), r.metrics);
  take(time_field(root, "createdAt"), r.created_at);
  take(time_field(root, "updatedAt"), r.updated_at);
  take(bool_field(root, "enabled"), r.enabled);
  if (!ok) return fail(ok.error());
  return r;
}

}  // namespace

bool is_valid_skill_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSkillIdBytes) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

Result<void> check_skill_id(std::string_view id) {
  if (is_valid_skill_id(id)) return {};
  return fail(EngineError::validation(fmt::format("invalid skill id: {}", id)));
}

std::string skill_file_name(std::string_view id) { return std::string(id) + std::string(kExtension); }

std::optional<std::string> skill_id_of_file_name(std::string_view name) {
  if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
  std::string_view id = name.substr(0, name.size() - kExtension.size());
  if (!is_valid_skill_id(id)) return std::nullopt;
  return std::string(id);
}

Result<std::string> skill_to_markdown(const SkillRecord& record) {
  auto front_matter = to_block_yaml(record_tree(record));
  if (!front_matter) return fail(front_matter.error());
  std::string text(kMarker);
  text += *front_matter;
  if (!text.ends_with('\n')) text += '\n';
  text += kMarker;
  const auto& body = record.definition.prompt_overlay.system;
  if (body && !body->empty()) {
    if (!is_valid_utf8(*body)) return fail(bad("`promptOverlay.system` is not valid UTF-8"));
    text += '\n';
    text += *body;
    if (!body->ends_with('\n')) text += '\n';
  }
  return text;
}

Result<SkillRecord> skill_from_markdown(std::string_view text) {
  if (!text.starts_with(kMarker)) return fail(bad("a skill file begins with a \"---\" line"));
  const std::size_t close = text.find("\n---\n", kMarker.size() - 1);
  if (close == std::string_view::npos) return fail(bad("the front matter has no closing \"---\" line"));
  const std::string front_matter(text.substr(kMarker.size(), close + 1 - kMarker.size()));
  std::string_view rest = text.substr(close + 1 + kMarker.size());

  Result<SkillRecord> record = fail(bad("the front matter is empty"));
  try {
    record = read_record(YAML::Load(front_matter));
  } catch (const YAML::Exception& error) {
    return fail(bad(fmt::format("the front matter is not YAML: {}", error.what())));
  }
  if (!record) return record;
  if (rest.empty()) return record;
  if (rest.front() != '\n') return fail(bad("the body does not follow a blank line"));
  // The writer ends a body with a line feed unless it has one; of the two bodies that give one
  // file ("x" and "x\n") the reader takes the first, and a body ending in two or more line
  // feeds is read as it stands. Reading then writing gives the same file again.
  std::string_view body = rest.substr(1);
  if (body.ends_with('\n') && !body.substr(0, body.size() - 1).ends_with('\n')) body.remove_suffix(1);
  if (!body.empty()) record->definition.prompt_overlay.system = std::string(body);
  return record;
}

}  // namespace corvane::skills
