#pragma once
// catalog.db in the sub-agents directory: the built specialist catalogue with its vectors, so
// that a start whose catalogue version is unchanged reloads it instead of embedding every
// profile again. Tables `specialists`, `specialist_vectors` and `index_meta` (one row, written
// last).
//
// Every operation opens its own connection, runs on the caller's thread and closes it before
// returning. Saving runs in one transaction: an interrupted save leaves the previous catalogue
// whole.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "pipeline/specialists/specialist_catalog.h"

namespace corvane::pipeline::specialists {

inline constexpr std::string_view kSpecialistDbFileName = "catalog.db";
// The embedding model recorded beside the stored vectors; loading does not consult it.
inline constexpr std::string_view kSpecialistEmbedModel = "bge-large-en-v1.5";

// The stored catalogue, with the seq numbers it was saved with; none ("rebuild") when
// catalog.db is absent (nothing is created then), has no readable `index_meta` row, or holds
// another version or dimension than `expected_version` at 1024. Errors: Database ("open
// catalog.db: {}", "subagents schema: {}", "specialists prepare: {}", SQLite's text for an
// unreadable row), Serialization for a stored profile that does not read, Validation
// "reload specialist: {}" for one the catalogue refuses. Never a partial catalogue.
Result<std::optional<SpecialistCatalog>> load_specialist_catalog(const std::filesystem::path& directory,
                                                                 std::string_view expected_version);

// Replaces the stored catalogue with `catalog`, `built_at` recorded as given. Errors: Io
// "create subagents dir: {}"; Database "open catalog.db: {}", "subagents schema: {}",
// "subagents clear: {}", "specialists insert: {}", "vectors insert: {}", "index_meta insert:
// {}", "subagents transaction: {}".
Result<void> persist_specialist_catalog(const SpecialistCatalog& catalog, const std::filesystem::path& directory,
                                        std::string_view built_at);

}  // namespace corvane::pipeline::specialists
