#pragma once
// The alias table (`alias.json` in the models directory): other names of a stored model (a
// configured model name, an older key) mapped to its store key. Lookups in the store index
// follow it; `load_store_index` copies its aliases into the index.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "model/store/store_index.h"

namespace corvane::model {

struct AliasTable {
  std::uint32_t version = 0;  // written back as it was read
  std::map<std::string, std::string, std::less<>> aliases;  // alias → store key, in byte order

  bool operator==(const AliasTable&) const = default;
};

// Reads `alias.json`. Never fails: a missing, unreadable or unparsable file (an alias whose
// target is not text, a version that is not an unsigned 32-bit number) gives version 0 and
// no aliases.
AliasTable load_alias_table();

// Writes `alias.json` (pretty, "version" then "aliases" in name order) through
// `alias.json.tmp` and a rename. Io errors: "create {dir}: {cause}", "write alias: {cause}",
// "commit alias: {cause}"; a failed write or rename leaves the previous file in place.
Result<void> save_alias_table(const AliasTable& table);

// Points `alias` at `key`; false, changing nothing, when the alias is the key itself or
// already points there.
bool set_alias(AliasTable& table, std::string_view alias, std::string_view key);

// Records the alias in `alias.json` (loaded afresh; saved only when it changed, and a failed
// save is not reported: the alias only spares a later lookup) and in the index's aliases.
// Call it inside `update_store_index`'s change, so the alias file is changed under the store
// lock too.
void set_store_alias(StoreIndex& index, std::string_view alias, std::string_view key);

}  // namespace corvane::model
