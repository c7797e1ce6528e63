#include "published_config/config_document.h"

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text_position.h"

namespace corvane::published_config {
namespace {

using TextField = std::string ResolvedConfig::*;
using SwitchField = bool ResolvedConfig::*;
using ValueField = json::Value ResolvedConfig::*;

struct MemberSpec {
  std::string_view name;
  std::string_view alternative;  // empty when the member has none
  std::variant<TextField, SwitchField, ValueField> field;
};

using RC = ResolvedConfig;

// Declaration order: the document is written in it and an array is read in it.
constexpr size_t kMemberCount = 38;
const std::array<MemberSpec, kMemberCount>& members() {
  static const std::array<MemberSpec, kMemberCount> table = {{
      {"configId", "", &RC::config_id},
      {"version", "", &RC::version},
      {"models", "", &RC::models},
      {"agents", "", &RC::agents},
      {"schedulers", "", &RC::schedulers},
      {"templates", "", &RC::templates},
      {"skills", "", &RC::skills},
      {"cells", "", &RC::cells},
      {"connectors", "", &RC::connectors},
      {"mcpServers", "", &RC::mcp_servers},
      {"tokenLimits", "", &RC::token_limits},
      {"directories", "", &RC::directories},
      {"gatewayPolicies", "", &RC::gateway_policies},
      {"plugins", "", &RC::plugins},
      {"hitl", "", &RC::hitl},
      {"contacts", "", &RC::contacts},
      {"roleRules", "", &RC::role_rules},
      {"functionalities", "", &RC::functionalities},
      {"review", "", &RC::review},
      {"loops", "", &RC::loops},
      {"globalLoops", "", &RC::global_loops},
      {"executionFlow", "", &RC::execution_flow},
      {"media", "", &RC::media},
      {"machineProfile", "", &RC::machine_profile},
      {"completeHeadless", "headlessNoDownload", &RC::complete_headless},
      {"cloudDistribution", "acceptFleetTasks", &RC::cloud_distribution},
      {"memoryEnabled", "", &RC::memory_enabled},
      {"selfImprovingSkills", "skillImprovementEnabled", &RC::self_improving_skills},
      {"embeddedResearch", "embeddedSearch", &RC::embedded_research},
      {"enterprisePromptSizePin", "", &RC::enterprise_prompt_size_pin},
      {"adaptationModel", "", &RC::adaptation_model},
      {"deviceUseModel", "", &RC::device_use_model},
      {"deviceUse", "", &RC::device_use},
      {"resourceCaps", "", &RC::resource_caps},
      {"tokenCaps", "", &RC::token_caps},
      {"paths", "", &RC::paths},
      {"selections", "", &RC::selections},
      {"requiredPlaceholders", "", &RC::required_placeholders},
  }};
  return table;
}

// The readers of record documents stop one level earlier than the generic JSON reader: the
// outermost value counts as the first level and the 128th is refused.
constexpr int kRecordMaxDepth = 127;

// Where the top-level parts of an already validated JSON text lie, so that member-level
// errors can name the line and column at which reading stopped.
struct TopLevelPart {
  std::string key;        // object member name, unescaped; empty for array elements
  size_t key_end = 0;     // offset just after the member name
  size_t value_end = 0;   // offset just after the value
};

struct TopLevelLayout {
  char opener = 0;  // '{', '[' or 0 for a scalar
  std::vector<TopLevelPart> parts;
  std::optional<size_t> too_deep_at;  // offset of the first bracket beyond the depth limit
};

class LayoutScanner {
 public:
  explicit LayoutScanner(std::string_view text) : text_(text) {}

  TopLevelLayout scan() {
    TopLevelLayout layout;
    skip_space();
    if (pos_ >= text_.size()) return layout;
    char c = text_[pos_];
    if (c != '{' && c != '[') {
      skip_value(0, layout);
      return layout;
    }
    layout.opener = c;
    ++pos_;
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] == '}' || text_[pos_] == ']') break;
      TopLevelPart part;
      if (c == '{') {
        size_t key_start = pos_;
        skip_string();
        auto key = json::parse(text_.substr(key_start, pos_ - key_start));
        if (key && key->is_string()) part.key = key->get<std::string>();
        part.key_end = pos_;
        skip_space();
        ++pos_;  // ':'
        skip_space();
      }
      skip_value(1, layout);
      part.value_end = pos_;
      layout.parts.push_back(std::move(part));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
    }
    return layout;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  void skip_string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }

  // Skips one value whose enclosing depth is `depth`, noting the first bracket too deep.
  void skip_value(int depth, TopLevelLayout& layout) {
    int level = depth;
    do {
      if (pos_ >= text_.size()) return;
      char c = text_[pos_];
      if (c == '"') {
        skip_string();
        continue;
      }
      if (c == '{' || c == '[') {
        ++level;
        if (level > kRecordMaxDepth && !layout.too_deep_at) layout.too_deep_at = pos_ + 1;
      } else if (c == '}' || c == ']') {
        --level;
      }
      ++pos_;
      // A scalar at the starting level ends at the next delimiter.
      if (level == depth && c != '}' && c != ']') {
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
               text_[pos_] != ' ' && text_[pos_] != '\n' && text_[pos_] != '\t' && text_[pos_] != '\r') {
          ++pos_;
        }
      }
    } while (level > depth);
  }

  std::string_view text_;
  size_t pos_ = 0;
};


// Parses the text strictly and lays out its top level; refuses nesting beyond the limit.
Result<std::pair<json::Value, TopLevelLayout>> parse_document(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  TopLevelLayout layout = LayoutScanner(text).scan();
  if (layout.too_deep_at) return fail(positioned_error(text, *layout.too_deep_at, "recursion limit exceeded"));
  return std::make_pair(std::move(*value), std::move(layout));
}

size_t document_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
    --end;
  }
  return end;
}

std::optional<EngineError> assign_member(ResolvedConfig& config, const MemberSpec& member, const json::Value& value) {
  return std::visit(
      [&](auto field) -> std::optional<EngineError> {
        using Field = decltype(field);
        if constexpr (std::is_same_v<Field, TextField>) {
          if (!value.is_string()) return json::invalid_type(value, "a string");
          config.*field = value.get<std::string>();
        } else if constexpr (std::is_same_v<Field, SwitchField>) {
          if (!value.is_boolean()) return json::invalid_type(value, "a boolean");
          config.*field = value.get<bool>();
        } else {
          config.*field = value;
        }
        return std::nullopt;
      },
      member.field);
}

const MemberSpec* find_member(std::string_view name) {
  for (const auto& member : members()) {
    if (member.name == name || (!member.alternative.empty() && member.alternative == name)) return &member;
  }
  return nullptr;
}

}  // namespace

Result<ResolvedConfig> read_resolved_config(std::string_view text) {
  auto parsed = parse_document(text);
  if (!parsed) return fail(parsed.error());
  const auto& [value, layout] = *parsed;
  ResolvedConfig config;

  if (value.is_object()) {
    std::array<bool, kMemberCount> seen{};
    for (const auto& part : layout.parts) {
      const MemberSpec* member = find_member(part.key);
      if (!member) continue;
      auto index = static_cast<size_t>(member - members().data());
      if (seen[index]) {
        return fail(positioned_error(text, part.key_end, fmt::format("duplicate field `{}`", member->name)));
      }
      seen[index] = true;
      if (auto error = assign_member(config, *member, value.at(part.key))) {
        return fail(positioned_error(text, part.value_end, error->message()));
      }
    }
    return config;
  }
  if (value.is_array()) {
    if (value.size() > kMemberCount) {
      size_t offset = layout.parts.size() > kMemberCount ? layout.parts[kMemberCount].value_end : document_end(text);
      return fail(positioned_error(
          text, offset,
          fmt::format("invalid length {}, expected struct ResolvedConfig with {} elements", value.size(), kMemberCount)));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto error = assign_member(config, members()[i], value[i])) {
        size_t offset = i < layout.parts.size() ? layout.parts[i].value_end : document_end(text);
        return fail(positioned_error(text, offset, error->message()));
      }
    }
    return config;
  }
  return fail(positioned_error(text, document_end(text), json::invalid_type(value, "struct ResolvedConfig").message()));
}

json::Ordered resolved_config_to_json(const ResolvedConfig& config) {
  json::Ordered out = json::Ordered::object();
  for (const auto& member : members()) {
    std::visit(
        [&](auto field) {
          using Field = decltype(field);
          if constexpr (std::is_same_v<Field, ValueField>) {
            // Carried values keep their own content; only the top level is ordered.
            out[std::string(member.name)] = json::Ordered::parse(json::to_compact(config.*field));
          } else {
            out[std::string(member.name)] = config.*field;
          }
        },
        member.field);
  }
  return out;
}

std::string write_resolved_config(const ResolvedConfig& config) {
  return json::to_compact(resolved_config_to_json(config));
}

Result<Wrapper> read_wrapper(std::string_view text) {
  auto parsed = parse_document(text);
  if (!parsed) return fail(parsed.error());
  const auto& [value, layout] = *parsed;
  const json::Value* sealed = nullptr;
  size_t sealed_end = document_end(text);
  if (value.is_object()) {
    for (const auto& part : layout.parts) {
      if (part.key == "sealed") {
        sealed = &value.at("sealed");
        sealed_end = part.value_end;
      }
    }
    if (!sealed) return fail(positioned_error(text, document_end(text), json::missing_field_message("sealed")));
  } else if (value.is_array()) {
    if (value.size() != 1) {
      return fail(positioned_error(
          text, document_end(text),
          fmt::format("invalid length {}, expected struct Wrapper with 1 element", value.size())));
    }
    sealed = &value[0];
    if (!layout.parts.empty()) sealed_end = layout.parts[0].value_end;
  } else {
    return fail(positioned_error(text, document_end(text), json::invalid_type(value, "struct Wrapper").message()));
  }
  auto envelope = crypto::deserialize_seal_envelope(json::to_compact(*sealed));
  if (!envelope) return fail(positioned_error(text, sealed_end, envelope.error().message()));
  return Wrapper{std::move(*envelope)};
}

}  // namespace corvane::published_config
