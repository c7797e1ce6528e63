#pragma once
// The built-in specialists the engine ships, in their fixed order, and the catalogue version
// they make. Most are generated: a family (code, file, data, test, build) is the cross product
// of a subject table and an action table rendered through the fixed templates here; the rest
// are hand-written rows. The tables are data files compiled into the executable
// (taxonomy_files.h, read by taxonomy_tables.h); the templates and the order live here.
//
// Pure functions: the same list on every call; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "pipeline/specialists/specialist_profile.h"
#include "pipeline/specialists/taxonomy_files.h"
#include "pipeline/specialists/taxonomy_tables.h"
#include "roles/prompts/personas.h"

namespace corvane::pipeline::specialists {

// The version a stored catalogue must carry to be reloaded instead of rebuilt: the one the
// specialist personas name.
inline constexpr std::string_view kSpecialistCatalogVersion = roles::kSpecialistCatalogVersion;

// The profile of one built-in specialist: the given values, the public id and group path
// derived from the id, and the fixed rest (version "1.0.0", at most 6 iterations, a token hint
// of 120000, no default skills, no model preference). An id that breaks the id rule is a
// defect of the built-in data: Validation "taxonomy specialist id must be valid sa.*: {why}".
Result<SpecialistProfile> builtin_specialist(std::string id, std::string display, std::string operation_class,
                                             std::string description, std::vector<std::string> intents,
                                             Signals signals, std::string prompt_overlay,
                                             std::vector<std::string> worker_affinity);

// At most one file type and one language, and the task verbs.
Signals builtin_signals(std::optional<std::string> file_type, std::optional<std::string> language,
                        std::vector<std::string> task_verbs);

// One profile per row, in row order, each with no file type or language and the shared
// worker affinity.
Result<std::vector<SpecialistProfile>> build_specialist_family(const std::vector<SpecialistRow>& rows,
                                                               const std::vector<std::string>& worker_affinity);

// The whole list from `files` (the data files by name), in build order. The first defect
// stops it: a file missing or not reading (Serialization, naming the file and the row), an id
// breaking the rule, or a profile that `validate_specialist_profile` refuses (Validation
// "taxonomy specialist refused: {why}").
Result<std::vector<SpecialistProfile>> build_specialist_taxonomy_from(const TaxonomyFiles& files);

// The whole list from the data files compiled into the executable: 965 profiles, first
// "sa.code.python.implement", last "sa.generic.analyze".
Result<std::vector<SpecialistProfile>> build_specialist_taxonomy();

}  // namespace corvane::pipeline::specialists
