#pragma once
// The JSON forms of the store's two files: `index.json` (the store index) and `alias.json`
// (the alias table). Pure text in and out, no file or lock: the loaders and savers read and
// write the files, and these decide what a text means. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "model/store/alias_table.h"
#include "model/store/store_index.h"

namespace corvane::model {

// An object with the optional members "entries", "tick" and "schema_version" (unknown ones
// ignored), or an array of up to those three values in that order. None when the text is not
// one JSON value or a member has the wrong type: an entry needs "key", "file" and
// "size_bytes"; "pinned", "last_used", "digest" (text or null) and "refs" are optional.
// The aliases are left empty (they live in `alias.json`).
std::optional<StoreIndex> parse_store_index(std::string_view text);

// Pretty JSON with two-space indentation: "entries" (each entry's members in their fixed
// order, a missing digest as null), "tick", "schema_version".
std::string serialize_store_index(const StoreIndex& index);
// The same into `out` (replacing its text, keeping its capacity); false when a text was not
// UTF-8 and went out repaired, so that the result reads back as a different index.
bool serialize_store_index(const StoreIndex& index, std::string& out);

// An object with the optional members "version" (unsigned 32-bit) and "aliases" (object of
// texts); none for anything else.
std::optional<AliasTable> parse_alias_table(std::string_view text);

// Pretty JSON: "version", then "aliases" in name order.
std::string serialize_alias_table(const AliasTable& table);

}  // namespace corvane::model
