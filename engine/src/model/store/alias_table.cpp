#include "model/store/alias_table.h"

#include <cerrno>

#include "model/store/store_file.h"
#include "model/store/store_json.h"
#include "model/store_layout.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::model {

// A table that does not read is kept aside before the next alias is saved over it.
AliasTable load_alias_table() {
  const auto path = models_dir() / "alias.json";
  auto text = platform::read_whole_file(path);
  if (!text) {
    // Below a file there can be no alias table: that is said where the folder is made.
    if (text.error().number != ENOTDIR) {
      platform::warn_unreadable_file(path, text.error().text(), "no model aliases are used");
    }
    return {};
  }
  if (!*text) return {};
  if (auto table = parse_alias_table(**text)) return std::move(*table);
  (void)platform::set_unreadable_file_aside(path, "not a table of model aliases", "no model aliases are used");
  return {};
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
