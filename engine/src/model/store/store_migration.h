#pragma once
// The one-time migration of an index written before store keys: entries keyed by a plain
// reference (optionally "@" and a commit or tag) get store keys, their flat files move into
// the store layout, each old key stays behind as an alias of its new key, entries that end
// up with one key are merged, and the built-in role models' flat files move into place.
// `load_store_index` runs it for an index whose schema_version is 0, under the store lock.

#include "model/store/store_index.h"

namespace corvane::model {

// Migrates `index` in place (its schema_version is left to the caller); true when anything
// changed: a key, a file, a merge or a moved built-in file. An entry whose format cannot be
// told keeps its legacy key and file; a file that cannot be moved keeps its old path. Reports
// nothing; a failed save of `alias.json` leaves it as it was.
bool migrate_store_index(StoreIndex& index);

// False when the migration would surely find nothing to do: no legacy entry, no two entries
// with one key and no built-in model's file directly in the models directory. Lets a load
// skip the store lock in the usual case.
bool migration_may_change(const StoreIndex& index);

}  // namespace corvane::model
