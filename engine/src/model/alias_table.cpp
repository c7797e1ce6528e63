#include "model/alias_table.h"

#include <optional>

#include "core/json.h"
#include "model/store_file.h"
#include "model/store_layout.h"
#include "platform/atomic_file.h"

namespace corvane::model {
namespace {

std::optional<AliasTable> read_alias_table(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  AliasTable table;
  if (auto version = value.find("version"); version != value.end()) {
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    table.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  }
  if (auto aliases = value.find("aliases"); aliases != value.end()) {
    if (!aliases->is_object()) return std::nullopt;
    for (const auto& [name, key] : aliases->items()) {
      if (!key.is_string()) return std::nullopt;
      table.aliases[name] = key.get<std::string>();
    }
  }
  return table;
}

}  // namespace

AliasTable load_alias_table() {
  auto text = platform::read_whole_file(models_dir() / "alias.json");
  if (!text || !*text) return {};
  auto parsed = json::parse(**text);
  if (!parsed) return {};
  return read_alias_table(*parsed).value_or(AliasTable{});
}

Result<void> save_alias_table(const AliasTable& table) {
  json::Ordered aliases = json::Ordered::object();
  for (const auto& [name, key] : table.aliases) aliases[name] = key;
  json::Ordered out = json::Ordered::object();
  out["version"] = table.version;
  out["aliases"] = std::move(aliases);
  return replace_store_file("alias.json", "alias", json::to_pretty(out));
}

bool set_alias(AliasTable& table, std::string_view alias, std::string_view key) {
  if (alias == key) return false;
  auto found = table.aliases.find(alias);
  if (found != table.aliases.end()) {
    if (found->second == key) return false;
    found->second = std::string(key);
    return true;
  }
  table.aliases.emplace(std::string(alias), std::string(key));
  return true;
}

void set_store_alias(StoreIndex& index, std::string_view alias, std::string_view key) {
  AliasTable table = load_alias_table();
  if (set_alias(table, alias, key)) (void)save_alias_table(table);
  index.aliases[std::string(alias)] = std::string(key);
}

}  // namespace corvane::model
