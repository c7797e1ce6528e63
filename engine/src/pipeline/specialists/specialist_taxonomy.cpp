/*
 * Turns the table data into the ordered list of built-in specialist profiles. Six texts are looked
 * up by name and parsed into tables, then five steps run in a fixed order; they render subject and
 * action tables through string templates or take hand-written rows, and hand their profiles to a
 * ProfileList that validates them. Generated and hand-written profiles alike are made by
 * builtin_specialist, so the id check and the fixed values sit in one place. An error at any stage
 * ends the build, and no partial list is returned.
 */
#include "pipeline/specialists/specialist_taxonomy.h"

#include <fmt/format.h>

#include "core/try.h"
#include "pipeline/specialists/specialist_catalog.h"

namespace corvane::pipeline::specialists {
namespace {

constexpr std::string_view kBuiltinVersion = "1.0.0";
constexpr CapsDefaults kBuiltinCaps{6, 120000};
// A reservation only, not a limit: the 965 profiles of the compiled-in tables fit without a
// reallocation, and a longer list would simply grow.
constexpr std::size_t kInitialCapacity = 1100;

// Collects the profiles of one build step, refusing the first that the catalogue would refuse.
class ProfileList {
 public:
  // The capacity is a hint as well: the numbers the steps pass spare reallocations and are not
  // checked against the tables, so a changed table does not break the build.
  explicit ProfileList(std::size_t capacity) { profiles_.reserve(capacity); }

  Result<void> add(Result<SpecialistProfile> profile) {
    if (!profile) return fail(std::move(profile).error());
    // The two validators read in opposite ways: here a value means the profile was refused,
    // whereas validate_specialist_id in builtin_specialist gives a false value for a bad id.
    if (auto refused = validate_specialist_profile(*profile)) {
      return fail(EngineError::validation(fmt::format("taxonomy specialist refused: {}", refused->display())));
    }
    profiles_.push_back(std::move(*profile));
    return {};
  }
  Result<void> add_all(Result<std::vector<SpecialistProfile>> profiles) {
    if (!profiles) return fail(std::move(profiles).error());
    for (SpecialistProfile& profile : *profiles) CORVANE_CHECK(add(std::move(profile)));
    return {};
  }
  // Moves the vector out, so it is the last call on a list; each step makes it in its return
  // statement.
  std::vector<SpecialistProfile> take() { return std::move(profiles_); }

 private:
  std::vector<SpecialistProfile> profiles_;
};

Result<SpecialistProfile> entry_profile(const SpecialistEntry& entry) {
  const SpecialistRow& row = entry.row;
  return builtin_specialist(row.id, row.display, row.operation_class, row.description, row.intents,
                            builtin_signals(entry.file_type, entry.language, row.task_verbs), row.prompt_overlay,
                            entry.worker_affinity);
}

Result<void> add_entries(ProfileList& list, const std::vector<SpecialistEntry>& entries) {
  for (const SpecialistEntry& entry : entries) CORVANE_CHECK(list.add(entry_profile(entry)));
  return {};
}

// The group's profiles are all built before the first is validated, so a bad id in a late row is
// reported ahead of a refused profile in an early one.
Result<void> add_family_group(ProfileList& list, const SpecialistFamilyGroup& group) {
  return list.add_all(build_specialist_family(group.rows, group.worker_affinity));
}

// Step 1: every language with every action, then the cross-file entries.
Result<std::vector<SpecialistProfile>> code_step(const FamilyTables& code, const HandWrittenTables& hand) {
  ProfileList list(552);
  // Subjects are the outer loop, so all actions of one language stand together in the list;
  // swapping the loops would change the fixed order.
  for (const TaxonomySubject& language : code.subjects) {
    for (const TaxonomyAction& action : code.actions) {
      // Rebuilt for every pair because it is moved into the signals below. The implement action
      // also carries write and add, which extract_task_signals reports as verbs of their own, so a
      // task saying "add a parser" still shares a verb with it.
      std::vector<std::string> verbs{action.verb};
      if (action.slug == "implement") {
        verbs.push_back("write");
        verbs.push_back("add");
      }
      CORVANE_CHECK(list.add(builtin_specialist(
          fmt::format("sa.code.{}.{}", language.slug, action.slug), fmt::format("{} {}", language.display, action.display),
          action.operation_class,
          fmt::format("{} specialist for {} code: {} {} files with disciplined, verified changes.", action.display,
                      language.display, action.phrase, language.display),
          {fmt::format("{} {} code", action.verb, language.display),
           fmt::format("{} the {} files", action.verb, language.language),
           fmt::format("{} {}", action.phrase, language.display)},
          builtin_signals(language.file_type, language.language, std::move(verbs)),
          fmt::format("You are a {} {} specialist. {}; run the tests through the available workers and cite the files "
                      "you change.",
                      language.display, action.display, action.overlay_sentence),
          {fmt::format("file.edit.{}", language.slug), "file.read", "file.create"})));
    }
  }
  CORVANE_CHECK(add_entries(list, hand.code_cross));
  return list.take();
}

// Step 2: a reader and an editor of every format, then the hand-written file entries.
Result<std::vector<SpecialistProfile>> file_step(const FamilyTables& file, const HandWrittenTables& hand) {
  ProfileList list(102);
  for (const TaxonomySubject& format : file.subjects) {
    // Only the templates use this text; a format without a file type renders as "()" there. The
    // signals receive the optional itself, so such a format gets no file type instead of an empty
    // one.
    const std::string file_type = format.file_type.value_or("");
    // Reader and editor are written out here with their operation classes and verbs; the file
    // family's action table is not read in this step. Each format adds its reader, then its
    // editor.
    CORVANE_CHECK(list.add(builtin_specialist(
        fmt::format("sa.file.{}.read", format.slug), fmt::format("{} Reader", format.display), "file-read",
        fmt::format("Reads and comprehends {} files ({}) to answer a question or extract facts accurately.",
                    format.display, file_type),
        {fmt::format("read the {} file", format.display), fmt::format("inspect the {} content", format.display),
         "read this file"},
        builtin_signals(format.file_type, format.language, {"read", "inspect", "find"}),
        fmt::format("You are a {} reader. Request the read workers for the {} file, extract exactly what the task asks "
                    "for, and cite the lines you read.",
                    format.display, file_type),
        {"file.read"})));
    CORVANE_CHECK(list.add(builtin_specialist(
        fmt::format("sa.file.{}.edit", format.slug), fmt::format("{} Editor", format.display), "file-edit",
        fmt::format("Edits {} files ({}) with a minimal, consistent change that matches the surrounding content.",
                    format.display, file_type),
        {fmt::format("edit the {} file", format.display), fmt::format("update the {} content", format.display),
         "change this file"},
        builtin_signals(format.file_type, format.language, {"edit", "change", "update"}),
        fmt::format("You are a {} editor. Read the relevant region through a read worker first, then request the edit "
                    "worker for the smallest change that satisfies the task and matches the {} style; verify after.",
                    format.display, file_type),
        {fmt::format("file.edit.{}", format.slug), "file.read"})));
  }
  CORVANE_CHECK(add_entries(list, hand.file));
  return list.take();
}

// Step 3: every data format with every action, then the data, Markdown and docs entries.
Result<std::vector<SpecialistProfile>> data_step(const FamilyTables& data, const HandWrittenTables& hand) {
  ProfileList list(124);
  for (const TaxonomySubject& format : data.subjects) {
    for (const TaxonomyAction& action : data.actions) {
      // The id joins format and action with a hyphen, not a dot, so it has three segments:
      // group_path becomes sa, data, whereas a code profile has sa, code and the language slug.
      CORVANE_CHECK(list.add(builtin_specialist(
          fmt::format("sa.data.{}-{}", format.slug, action.slug), fmt::format("{} {}", format.display, action.display),
          action.operation_class,
          fmt::format("{} specialist for {} data: {} {} content with correctness verified.", action.display,
                      format.display, action.phrase, format.display),
          {fmt::format("{} {} data", action.verb, format.display),
           fmt::format("{} the {} file", action.verb, format.display)},
          builtin_signals(format.file_type, format.language, {action.verb}),
          fmt::format("You are a {} {} specialist. {}; produce the result through the create/edit workers and verify "
                      "it.",
                      format.display, action.display, action.overlay_sentence),
          {fmt::format("file.edit.{}", format.slug), "file.read", "file.create"})));
    }
  }
  CORVANE_CHECK(add_entries(list, hand.data));
  CORVANE_CHECK(add_entries(list, hand.markdown));
  CORVANE_CHECK(add_entries(list, hand.docs));
  return list.take();
}

// Step 4: the test family, the build family, then the build and version-control entries.
Result<std::vector<SpecialistProfile>> test_build_step(const FamilyTables& test, const FamilyTables& build,
                                                       const HandWrittenTables& hand) {
  ProfileList list(172);
  for (const TaxonomySubject& framework : test.subjects) {
    for (const TaxonomyAction& action : test.actions) {
      // A test framework contributes its language but no file type, even if its table row has one.
      // The edit worker is the plain file.edit, without the slug suffix used in the code, file and
      // data steps.
      CORVANE_CHECK(list.add(builtin_specialist(
          fmt::format("sa.test.{}.{}", framework.slug, action.slug),
          fmt::format("{} {}", framework.display, action.display), action.operation_class,
          fmt::format("{} specialist for {}: {} the {} suite with disciplined, verified work.", action.display,
                      framework.display, action.phrase, framework.display),
          {fmt::format("{} {} tests", action.verb, framework.display),
           fmt::format("{} the {} suite", action.verb, framework.display)},
          builtin_signals(std::nullopt, framework.language, {action.verb}),
          fmt::format("You are a {} {} specialist. {}; run the suite through the available workers and cite the tests "
                      "and files involved.",
                      framework.display, action.display, action.overlay_sentence),
          {"test.run", "file.read", "file.edit"})));
    }
  }
  for (const TaxonomySubject& toolchain : build.subjects) {
    for (const TaxonomyAction& action : build.actions) {
      CORVANE_CHECK(list.add(builtin_specialist(
          fmt::format("sa.build.{}.{}", toolchain.slug, action.slug),
          fmt::format("{} {}", toolchain.display, action.display), action.operation_class,
          fmt::format("{} specialist for the {} toolchain: works the build with correctness verified.", action.display,
                      toolchain.display),
          {fmt::format("{} the {} build", action.verb, toolchain.display),
           fmt::format("{} {} dependencies", action.verb, toolchain.display)},
          builtin_signals(toolchain.file_type, toolchain.language, {action.verb}),
          fmt::format("You are a {} {} specialist. {}; drive the build through the available workers and report the "
                      "exact failing step or change.",
                      toolchain.display, action.display, action.overlay_sentence),
          {"build.run", "file.read", "file.edit"})));
    }
  }
  CORVANE_CHECK(add_entries(list, hand.build));
  CORVANE_CHECK(add_entries(list, hand.vcs));
  return list.take();
}

// Step 5: research, environment, network and analysis, then the generic family last.
Result<std::vector<SpecialistProfile>> support_step(const HandWrittenTables& hand) {
  ProfileList list(31);
  // Pointers let the loop visit the groups without copying them. The generic group has to stay
  // last, since the list is documented to end with sa.generic.analyze.
  for (const SpecialistFamilyGroup* group : {&hand.research, &hand.env, &hand.net, &hand.analysis, &hand.generic}) {
    CORVANE_CHECK(add_family_group(list, *group));
  }
  return list.take();
}

// The returned view owns nothing, so the data in `files` must outlive its use. A missing name is
// an error here; an empty text is passed on for the table reader to judge.
Result<std::string_view> file_text(const TaxonomyFiles& files, std::string_view name) {
  auto found = files.find(name);
  if (found == files.end()) {
    return fail(EngineError::serialization(fmt::format("{}: specialist data file missing", name)));
  }
  return found->second;
}

Result<FamilyTables> family(const TaxonomyFiles& files, TaxonomyFamily which) {
  CORVANE_TRY(text, file_text(files, family_file_name(which)));
  return read_family_tables(which, text);
}

}  // namespace

// An absent type or language leaves its list empty. With no type, python and the verb lint, the
// result is no file types, languages {python} and verbs {lint}.
Signals builtin_signals(std::optional<std::string> file_type, std::optional<std::string> language,
                        std::vector<std::string> task_verbs) {
  Signals signals;
  if (file_type) signals.file_types.push_back(std::move(*file_type));
  if (language) signals.languages.push_back(std::move(*language));
  signals.task_verbs = std::move(task_verbs);
  return signals;
}

Result<SpecialistProfile> builtin_specialist(std::string id, std::string display, std::string operation_class,
                                             std::string description, std::vector<std::string> intents,
                                             Signals signals, std::string prompt_overlay,
                                             std::vector<std::string> worker_affinity) {
  // The public id and the group path are derived from the id, so a bad one is refused before
  // either is computed.
  if (auto checked = validate_specialist_id(id); !checked) {
    return fail(EngineError::validation(
        fmt::format("taxonomy specialist id must be valid sa.*: {}", checked.error().display())));
  }
  SpecialistProfile profile;
  profile.public_id = canonical_public_id(id);
  // Each turn stores the segment before a dot, and what follows the last dot is left out:
  // sa.code.python.implement gives sa, code, python. In the loop's step start must move before
  // dot, whose search begins at the new start.
  for (std::size_t start = 0, dot = id.find('.'); dot != std::string::npos; start = dot + 1, dot = id.find('.', start)) {
    profile.group_path.push_back(id.substr(start, dot - start));
  }
  // Moved only now: the public id and the group path above still needed the string.
  profile.specialist_id = std::move(id);
  profile.display_name = std::move(display);
  profile.version = std::string(kBuiltinVersion);
  profile.operation_class = std::move(operation_class);
  profile.selection = Selection{std::move(description), std::move(intents), std::move(signals)};
  profile.prompt_overlay = std::move(prompt_overlay);
  profile.worker_affinity = std::move(worker_affinity);
  profile.caps_defaults = kBuiltinCaps;
  return profile;
}

// Checks ids through builtin_specialist but does not validate the finished profiles;
// add_family_group gets that by feeding the result to ProfileList::add_all. No rows give an empty
// list.
Result<std::vector<SpecialistProfile>> build_specialist_family(const std::vector<SpecialistRow>& rows,
                                                               const std::vector<std::string>& worker_affinity) {
  std::vector<SpecialistProfile> profiles;
  profiles.reserve(rows.size());
  for (const SpecialistRow& row : rows) {
    CORVANE_TRY(profile, builtin_specialist(row.id, row.display, row.operation_class, row.description, row.intents,
                                            builtin_signals(std::nullopt, std::nullopt, row.task_verbs),
                                            row.prompt_overlay, worker_affinity));
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

Result<std::vector<SpecialistProfile>> build_specialist_taxonomy_from(const TaxonomyFiles& files) {
  // All six texts are read before the first step runs, so a missing or unreadable file is reported
  // ahead of any refused profile.
  CORVANE_TRY(code, family(files, TaxonomyFamily::Code));
  CORVANE_TRY(file, family(files, TaxonomyFamily::File));
  CORVANE_TRY(data, family(files, TaxonomyFamily::Data));
  CORVANE_TRY(test, family(files, TaxonomyFamily::Test));
  CORVANE_TRY(build, family(files, TaxonomyFamily::Build));
  CORVANE_TRY(hand_text, file_text(files, kHandWrittenFileName));
  CORVANE_TRY(hand, read_hand_written_tables(hand_text));

  std::vector<SpecialistProfile> profiles;
  profiles.reserve(kInitialCapacity);
  // Moves a finished step to the end of the list. Nothing is validated here because each step has
  // already done so through its ProfileList.
  auto append = [&](Result<std::vector<SpecialistProfile>> step) -> Result<void> {
    if (!step) return fail(std::move(step).error());
    for (SpecialistProfile& profile : *step) profiles.push_back(std::move(profile));
    return {};
  };
  CORVANE_CHECK(append(code_step(code, hand)));
  CORVANE_CHECK(append(file_step(file, hand)));
  CORVANE_CHECK(append(data_step(data, hand)));
  CORVANE_CHECK(append(test_build_step(test, build, hand)));
  CORVANE_CHECK(append(support_step(hand)));
  return profiles;
}

// Parses and renders everything anew on each call. The temporary map lives until the inner call
// returns, which keeps the views taken from it valid throughout the build.
Result<std::vector<SpecialistProfile>> build_specialist_taxonomy() {
  return build_specialist_taxonomy_from(embedded_taxonomy_files());
}

}  // namespace corvane::pipeline::specialists
