#include "model/alias_table.h"

#include "model/store_file.h"
#include "model/store_json.h"
#include "model/store_layout.h"
#include "platform/atomic_file.h"

namespace corvane::model {

AliasTable load_alias_table() {
  auto text = platform::read_whole_file(models_dir() / "alias.json");
  if (!text || !*text) return {};
  return parse_alias_table(**text).value_or(AliasTable{});
}

Result<void> save_alias_table(const AliasTable& table) {
  return replace_store_file("alias.json", "alias", serialize_alias_table(table));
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
