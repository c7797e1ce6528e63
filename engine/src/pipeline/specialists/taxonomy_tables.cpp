/*
 * Turns the JSON text of the specialists' data files into table structs, refusing a record whose
 * keys or value types don't fit. A constexpr shape lists a record's keys, and an array of `Column`
 * pointers, matched to it by position alone, says which member takes each value. `read_columns`
 * joins the two for one record and `read_table` runs a row reader over an array. Errors gain their
 * location on the way out: row index, table or group key, then file name. The two public readers
 * do their work in a local lambda so that its failures pass one place that adds the file name.
 */
#include "pipeline/specialists/taxonomy_tables.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::pipeline::specialists {
namespace {

using Json = json::Value;

// Where one column's value goes: a text, an optional text (absent or null leaves it empty) or
// a list of texts.
struct Column {
  std::string* text = nullptr;
  std::optional<std::string>* optional = nullptr;
  // At most one pointer is set, and the order here matters to the positional initialisers below:
  // `{&x}` is a text, `{nullptr, &x}` an optional, `{nullptr, nullptr, &x}` a list.
  std::vector<std::string>* list = nullptr;
};

// Reads one record of `shape` into `columns` (one per field, in field order).
Result<void> read_columns(const Json& value, const json::RecordShape& shape, std::span<const Column> columns) {
  CORVANE_TRY(record, json::RecordFields<Json>::open(value, shape));
  CORVANE_CHECK(record.each([&](std::size_t index, const Json& field) -> Result<void> {
    // Unchecked: `columns` must hold at least as many entries as `shape` has fields. With neither
    // `list` nor `optional` set, `text` is dereferenced, so it must not be null.
    const Column& column = columns[index];
    const std::string_view name = record.name(index);
    if (column.list) {
      CORVANE_TRY_ASSIGN(*column.list, json::read_string_list(field, name));
    } else if (column.optional) {
      // A null is skipped, not stored, so the target keeps what it held; that reads as empty
      // because the rows passed in are freshly made.
      if (!field.is_null()) CORVANE_TRY_ASSIGN(*column.optional, json::read_string(field, name));
    } else {
      CORVANE_TRY_ASSIGN(*column.text, json::read_string(field, name));
    }
    return {};
  }));
  // Presence is checked after the values, so a badly typed value is reported ahead of a missing
  // key. On either error the target may be partly filled; `read_table` then drops the row.
  return record.require_present();
}

// Reads the array `table` with `read_row`, naming the table and the row in an error.
template <typename Row, typename ReadRow>
Result<std::vector<Row>> read_table(const Json& table, std::string_view name, ReadRow&& read_row) {
  if (!table.is_array()) {
    return fail(EngineError::serialization(
        fmt::format("{}: {}", name, json::invalid_type(table, "a sequence").message())));
  }
  std::vector<Row> rows;
  rows.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // A new row each round, so an optional column that is absent here can't keep the previous
    // row's value.
    Row row;
    if (auto read = read_row(table[i], row); !read) {
      return fail(EngineError::serialization(fmt::format("{}[{}]: {}", name, i, read.error().message())));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The order must match the column array in `read_subject`. All the targets are strings, so two
// swapped names would still compile and fill the wrong members.
constexpr std::array<std::string_view, 4> kSubjectFields = {"slug", "display", "fileType", "language"};
constexpr json::RecordShape kSubjectShape{
    .what = "struct TaxonomySubject", .fields = kSubjectFields, .unknown = json::UnknownKeys::Refuse};
// The same target struct as above without `fileType`; since unknown keys are refused, a framework
// that states one is an error.
constexpr std::array<std::string_view, 3> kFrameworkFields = {"slug", "display", "language"};
constexpr json::RecordShape kFrameworkShape{
    .what = "struct TaxonomySubject", .fields = kFrameworkFields, .unknown = json::UnknownKeys::Refuse};

constexpr std::array<std::string_view, 6> kActionFields = {"slug", "operationClass", "display",
                                                           "verb", "phrase",         "overlaySentence"};
constexpr json::RecordShape kActionShape{
    .what = "struct TaxonomyAction", .fields = kActionFields, .unknown = json::UnknownKeys::Refuse};
// The action fields less `phrase`, so `overlaySentence` moves from index 5 to 4 and needs the
// shorter column array in `read_action`.
constexpr std::array<std::string_view, 5> kBuildActionFields = {"slug", "operationClass", "display", "verb",
                                                                "overlaySentence"};
constexpr json::RecordShape kBuildActionShape{
    .what = "struct TaxonomyAction", .fields = kBuildActionFields, .unknown = json::UnknownKeys::Refuse};

// How a family's data file is laid out: its two keys (the second empty when the family has no
// action table) and whether subjects carry a file type and actions a phrase.
struct FamilyLayout {
  std::string_view file_name;
  std::array<std::string_view, 2> keys;
  bool file_types = true;
  bool phrases = true;
};

FamilyLayout layout_of(TaxonomyFamily family) {
  switch (family) {
    case TaxonomyFamily::Code: return {"code.json", {"languages", "actions"}};
    // The empty second key makes `read_family_tables` accept a document with `formats` alone and
    // leave `actions` empty.
    case TaxonomyFamily::File: return {"file.json", {"formats", ""}};
    case TaxonomyFamily::Data: return {"data.json", {"formats", "actions"}};
    case TaxonomyFamily::Test: return {"test.json", {"frameworks", "actions"}, false, true};
    case TaxonomyFamily::Build: return {"build.json", {"toolchains", "actions"}, true, false};
  }
  // Reached only by a value outside the enumerators; the file name and both keys are then empty.
  return {};
}

Result<void> read_subject(const Json& value, TaxonomySubject& subject, bool file_types) {
  if (file_types) {
    // Read through a plain text column instead of `subject.file_type` itself: an optional column
    // would let a null pass silently, while here the null goes to `read_string` like any other
    // value.
    std::string file_type;
    const std::array<Column, 4> columns = {{{&subject.slug}, {&subject.display}, {&file_type}, {&subject.language}}};
    CORVANE_CHECK(read_columns(value, kSubjectShape, columns));
    subject.file_type = std::move(file_type);
    return {};
  }
  const std::array<Column, 3> columns = {{{&subject.slug}, {&subject.display}, {&subject.language}}};
  return read_columns(value, kFrameworkShape, columns);
}

Result<void> read_action(const Json& value, TaxonomyAction& action, bool phrases) {
  if (phrases) {
    const std::array<Column, 6> columns = {{{&action.slug},
                                            {&action.operation_class},
                                            {&action.display},
                                            {&action.verb},
                                            {&action.phrase},
                                            {&action.overlay_sentence}}};
    return read_columns(value, kActionShape, columns);
  }
  const std::array<Column, 5> columns = {
      {{&action.slug}, {&action.operation_class}, {&action.display}, {&action.verb}, {&action.overlay_sentence}}};
  return read_columns(value, kBuildActionShape, columns);
}

constexpr std::array<std::string_view, 10> kEntryFields = {
    "id",     "display",   "operationClass", "description", "promptOverlay",
    "intents", "taskVerbs", "fileType",       "language",    "workerAffinity"};
// `defaulted` is a bit mask over field indices: bits 7 and 8 are `fileType` and `language`, the
// two keys that may be absent. Inserting a field before them shifts the bits, the `first(7)` below
// and the indices in `read_entry`.
constexpr json::RecordShape kEntryShape{.what = "struct SpecialistEntry",
                                        .fields = kEntryFields,
                                        .defaulted = (1u << 7) | (1u << 8),
                                        .unknown = json::UnknownKeys::Refuse};
// The first seven entry fields are exactly those of `SpecialistRow`, so a grouped row that states
// `fileType`, `language` or `workerAffinity` is refused as having an unknown key.
constexpr json::RecordShape kRowShape{.what = "struct SpecialistRow",
                                      .fields = std::span(kEntryFields).first(7),
                                      .unknown = json::UnknownKeys::Refuse};

// The columns point into `row`, which must outlive them and stay where it is while they are used.
std::array<Column, 7> row_columns(SpecialistRow& row) {
  return {{{&row.id},
           {&row.display},
           {&row.operation_class},
           {&row.description},
           {&row.prompt_overlay},
           {nullptr, nullptr, &row.intents},
           {nullptr, nullptr, &row.task_verbs}}};
}

Result<void> read_entry(const Json& value, SpecialistEntry& entry) {
  std::array<Column, 10> columns;
  const std::array<Column, 7> row = row_columns(entry.row);
  // Fills indices 0 to 6, `id` to `taskVerbs`; the three lines below set the remaining 7 to 9.
  std::copy(row.begin(), row.end(), columns.begin());
  columns[7] = {nullptr, &entry.file_type};
  columns[8] = {nullptr, &entry.language};
  columns[9] = {nullptr, nullptr, &entry.worker_affinity};
  return read_columns(value, kEntryShape, columns);
}

Result<void> read_row(const Json& value, SpecialistRow& row) {
  return read_columns(value, kRowShape, row_columns(row));
}

constexpr std::array<std::string_view, 2> kFamilyGroupFields = {"workerAffinity", "entries"};
constexpr json::RecordShape kFamilyGroupShape{
    .what = "struct SpecialistFamilyGroup", .fields = kFamilyGroupFields, .unknown = json::UnknownKeys::Refuse};

Result<SpecialistFamilyGroup> read_family_group(const Json& value) {
  CORVANE_TRY(record, json::RecordFields<Json>::open(value, kFamilyGroupShape));
  // Must come before the `require` calls, whose results are dereferenced without a test. Index 0
  // is `workerAffinity` and 1 is `entries`, as in `kFamilyGroupFields`.
  CORVANE_CHECK(record.require_present());
  SpecialistFamilyGroup group;
  CORVANE_TRY_ASSIGN(group.worker_affinity, json::read_string_list(**record.require(0), "workerAffinity"));
  CORVANE_TRY_ASSIGN(group.rows, read_table<SpecialistRow>(**record.require(1), "entries", read_row));
  return group;
}

// The order is relied on by `read_hand_written_tables`: seven plain entry tables first, then the
// five groups with a shared worker affinity, starting at `research`, index 7.
constexpr std::array<std::string_view, 12> kGroupFields = {"code.cross", "file",     "data", "markdown",
                                                           "docs",       "build",    "vcs",  "research",
                                                           "env",        "net",      "analysis", "generic"};
constexpr json::RecordShape kHandWrittenShape{
    .what = "struct HandWrittenTables", .fields = kGroupFields, .unknown = json::UnknownKeys::Refuse};

// "hand_written.json: docs[2]: missing field `display`".
EngineError in_file(std::string_view file_name, const EngineError& error) {
  return EngineError::serialization(fmt::format("{}: {}", file_name, error.message()));
}

}  // namespace

// The view outlives the temporary layout because it points at a string literal.
std::string_view family_file_name(TaxonomyFamily family) { return layout_of(family).file_name; }

Result<FamilyTables> read_family_tables(TaxonomyFamily family, std::string_view text) {
  const FamilyLayout layout = layout_of(family);
  auto read = [&]() -> Result<FamilyTables> {
    CORVANE_TRY(document, json::parse(text));
    const std::size_t keys = layout.keys[1].empty() ? 1 : 2;
    // `fields` is a view into `layout.keys`, so `layout` has to live as long as the shape and the
    // record opened with it.
    const json::RecordShape shape{.what = "struct FamilyTables",
                                  .fields = std::span(layout.keys).first(keys),
                                  .unknown = json::UnknownKeys::Refuse};
    CORVANE_TRY(record, json::RecordFields<Json>::open(document, shape));
    CORVANE_CHECK(record.require_present());
    FamilyTables tables;
    CORVANE_TRY_ASSIGN(tables.subjects,
                       read_table<TaxonomySubject>(**record.require(0), layout.keys[0],
                                                   [&](const Json& value, TaxonomySubject& subject) {
                                                     return read_subject(value, subject, layout.file_types);
                                                   }));
    if (keys == 2) {
      CORVANE_TRY_ASSIGN(tables.actions, read_table<TaxonomyAction>(**record.require(1), layout.keys[1],
                                                                    [&](const Json& value, TaxonomyAction& action) {
                                                                      return read_action(value, action, layout.phrases);
                                                                    }));
    }
    return tables;
  };
  auto tables = read();
  if (!tables) return fail(in_file(layout.file_name, tables.error()));
  return tables;
}

Result<HandWrittenTables> read_hand_written_tables(std::string_view text) {
  auto read = [&]() -> Result<HandWrittenTables> {
    CORVANE_TRY(document, json::parse(text));
    CORVANE_TRY(record, json::RecordFields<Json>::open(document, kHandWrittenShape));
    CORVANE_CHECK(record.require_present());
    HandWrittenTables tables;
    // In the order of the first seven `kGroupFields`, since `i` picks both the key and the target:
    // `i` = 2 reads "data" into `tables.data`.
    std::vector<SpecialistEntry>* entries[] = {&tables.code_cross, &tables.file, &tables.data, &tables.markdown,
                                               &tables.docs,       &tables.build, &tables.vcs};
    for (std::size_t i = 0; i < std::size(entries); ++i) {
      CORVANE_TRY_ASSIGN(*entries[i], read_table<SpecialistEntry>(**record.require(i), kGroupFields[i], read_entry));
    }
    SpecialistFamilyGroup* families[] = {&tables.research, &tables.env, &tables.net, &tables.analysis,
                                         &tables.generic};
    for (std::size_t i = 0; i < std::size(families); ++i) {
      // Groups follow the seven entry tables, so `i` = 0 gives 7, "research", and `i` = 4 gives
      // 11, "generic".
      const std::size_t index = std::size(entries) + i;
      auto group = read_family_group(**record.require(index));
      if (!group) {
        // `read_family_group` doesn't know its own key, so it is added here; with the file name
        // the text becomes "hand_written.json: research: entries[1]: …".
        return fail(EngineError::serialization(fmt::format("{}: {}", kGroupFields[index], group.error().message())));
      }
      *families[i] = std::move(*group);
    }
    return tables;
  };
  auto tables = read();
  if (!tables) return fail(in_file(kHandWrittenFileName, tables.error()));
  return tables;
}

}  // namespace corvane::pipeline::specialists
