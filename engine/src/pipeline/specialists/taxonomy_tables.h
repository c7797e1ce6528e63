#pragma once
// The tables the built-in specialists are made from, as read from their data files: for each
// generated family a subject table (languages, file formats, test frameworks, toolchains, data
// formats) and an action table, and the rows of the hand-written specialists by group. Readers
// are strict: every key known and given once, every column present, every value of its type;
// an error names the table and row ("actions[3]: missing field `verb`"). Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::pipeline::specialists {

// One row of a subject table. Test frameworks carry no file type.
struct TaxonomySubject {
  std::string slug;
  std::string display;
  std::optional<std::string> file_type;
  std::string language;
};

// One row of an action table. The build family's actions carry no phrase (empty).
struct TaxonomyAction {
  std::string slug;
  std::string operation_class;
  std::string display;
  std::string verb;
  std::string phrase;
  std::string overlay_sentence;
};

struct FamilyTables {
  std::vector<TaxonomySubject> subjects;
  std::vector<TaxonomyAction> actions;  // empty for the file family, whose two actions are fixed
};

enum class TaxonomyFamily { Code, File, Data, Test, Build };

// The data file of a family: "code.json", "file.json", "data.json", "test.json", "build.json".
std::string_view family_file_name(TaxonomyFamily family);
inline constexpr std::string_view kHandWrittenFileName = "hand_written.json";

Result<FamilyTables> read_family_tables(TaxonomyFamily family, std::string_view text);

// What a hand-written specialist states itself; the rest of its profile is derived or fixed.
struct SpecialistRow {
  std::string id;
  std::string display;
  std::string operation_class;
  std::string description;
  std::string prompt_overlay;
  std::vector<std::string> intents;
  std::vector<std::string> task_verbs;
};

// A hand-written specialist built on its own, with its own signals and workers.
struct SpecialistEntry {
  SpecialistRow row;
  std::optional<std::string> file_type;
  std::optional<std::string> language;
  std::vector<std::string> worker_affinity;
};

// A group of hand-written specialists that share one worker affinity and have no file type or
// language.
struct SpecialistFamilyGroup {
  std::vector<std::string> worker_affinity;
  std::vector<SpecialistRow> rows;
};

// Every hand-written group, under the keys of its data file ("code.cross", "file", …).
struct HandWrittenTables {
  std::vector<SpecialistEntry> code_cross;
  std::vector<SpecialistEntry> file;
  std::vector<SpecialistEntry> data;
  std::vector<SpecialistEntry> markdown;
  std::vector<SpecialistEntry> docs;
  std::vector<SpecialistEntry> build;
  std::vector<SpecialistEntry> vcs;
  SpecialistFamilyGroup research;
  SpecialistFamilyGroup env;
  SpecialistFamilyGroup net;
  SpecialistFamilyGroup analysis;
  SpecialistFamilyGroup generic;
};

Result<HandWrittenTables> read_hand_written_tables(std::string_view text);

}  // namespace corvane::pipeline::specialists
