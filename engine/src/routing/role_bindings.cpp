/*
 * Loads, migrates and saves the table that binds role slots to models, kept in roles.json, with an
 * older segments.json as a source that is only read. A load goes through a process-wide cache to
 * `read_bindings_from_disk`, which hands the texts to `read_role_bindings`, issues the warnings
 * and saves a migrated table at once. A save first looks at what roles.json is and holds, since
 * that decides whether it is replaced, moved aside or left alone. When it is left alone, the table
 * goes to the held bindings, where later loads find it. Text that does not read gives the built-in
 * table plus a fault.
 */
#include "routing/role_bindings.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "platform/file_stamp.h"

namespace corvane::routing {
namespace {

std::filesystem::path config_dir() { return config::resolve_data_dir("CORVANE_CONFIG_DIR", "config"); }

platform::StampedFileCache<RoleBindingsRead>& bindings_cache() {
  static platform::StampedFileCache<RoleBindingsRead> cache;
  return cache;
}

// Members of the first-generation form, which a current-form file may still carry beside the
// bindings that replaced them.
constexpr std::array<std::string_view, 7> kFirstGenerationOnlyMembers = {"chat",     "coding", "executor", "research",
                                                                          "image",    "audio",  "video"};
constexpr std::string_view kVersionMember = "version";
constexpr std::size_t kShownMemberChars = 64;

constexpr std::size_t kShownMembers = 8;

// "\"a\"" or "\"a\", \"b\" and 3 more": the names quoted, each clipped.
std::string member_list(const std::vector<std::string>& names) {
  std::string out;
  // Ten names give eight quoted ones and then "and 2 more".
  for (std::size_t at = 0; at < names.size() && at < kShownMembers; ++at) {
    const std::string_view shown = take_chars(names[at], kShownMemberChars);
    out += fmt::format("{}{}{}", at ? ", " : "", debug_quoted(shown), shown.size() < names[at].size() ? "…" : "");
  }
  if (names.size() > kShownMembers) out += fmt::format(" and {} more", names.size() - kShownMembers);
  return out;
}

// What a load says of the members the table does not hold, once per file and names.
void say_ignored_members(const std::filesystem::path& path, const RoleBindingsRead& read) {
  const auto& unknown = read.unknown_members;
  if (!unknown.empty()) {
    // One name gives: the member "x" names no role slot and is ignored. Two give: the members "x",
    // "y" name no role slot and are ignored.
    status_warning_once(fmt::format("{}: the member{} {} name{} no role slot and {} ignored", path.string(),
                                    unknown.size() == 1 ? "" : "s", member_list(unknown),
                                    unknown.size() == 1 ? "s" : "", unknown.size() == 1 ? "is" : "are"));
  }
  const auto& older = read.first_generation_members;
  if (!older.empty()) {
    status_warning_once(fmt::format("{}: the first-generation member{} {} {} ignored beside the current bindings",
                                    path.string(), older.size() == 1 ? "" : "s", member_list(older),
                                    older.size() == 1 ? "is" : "are"));
  }
}

bool is_symbolic_link(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself, where status would follow it to its target. With the
  // error code, a missing path counts as no link instead of throwing.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

std::string link_text(const std::filesystem::path& path) {
  return fmt::format("{} is a symbolic link; it is left as it is and the role bindings are not saved in this process",
                     path.string());
}

Result<void> read_version_member(const json::Value& version) {
  // A version that is a string, a negative number or a fraction fails like a wrong number.
  // `read_role_bindings` turns newer versions away before this runs; `parse_segment_config` does
  // not, and reports them as this error.
  if (version.is_number_unsigned() && version.get<std::uint64_t>() == kRoleBindingsVersion) return {};
  return fail(EngineError::serialization(
      fmt::format("\"version\" is {}, not {}", take_chars(json::to_compact(version), kShownMemberChars),
                  kRoleBindingsVersion)));
}

// The "version" of a document of a newer form than this engine reads.
std::optional<std::uint64_t> newer_version_of(const json::Value& document) {
  const json::Value* version = document.is_object() ? json::member(document, kVersionMember) : nullptr;
  // Only a whole number above the current version counts as newer. Another odd value, such as a
  // string, gives none here and fails in `read_version_member` when the current form is read.
  if (!version || !version->is_number_unsigned() || version->get<std::uint64_t>() <= kRoleBindingsVersion) {
    return std::nullopt;
  }
  return version->get<std::uint64_t>();
}

// A table of the current form and the members of its text it does not hold.
struct CurrentForm {
  SegmentConfig table;
  std::vector<std::string> unknown_members;
  std::vector<std::string> first_generation_members;
};

// The current form from a parsed document.
Result<CurrentForm> read_segment_config(const json::Value& document) {
  // Starts from the built-in table, so a slot the document does not name keeps its default
  // binding.
  CurrentForm form{default_segment_config(), {}, {}};
  SegmentConfig& config = form.table;
  if (document.is_object()) {
    for (const auto& [name, value] : document.items()) {
      // Slot names are tried first, so a name that is both a slot and an older member would bind
      // its slot. One binding that does not read fails the whole table; a half-read one is not
      // returned.
      if (auto slot = parse_role_kind(name)) {
        auto ref = model::read_model_ref(value);
        if (!ref) return fail(ref.error());
        config.slots[static_cast<size_t>(*slot)] = std::move(*ref);
      } else if (name == kVersionMember) {
        if (auto read = read_version_member(value); !read) return fail(read.error());
      } else if (std::find(kFirstGenerationOnlyMembers.begin(), kFirstGenerationOnlyMembers.end(), name) !=
                 kFirstGenerationOnlyMembers.end()) {
        form.first_generation_members.push_back(name);
      } else {
        form.unknown_members.push_back(name);
      }
    }
    return form;
  }
  if (document.is_array()) {
    // The array form goes by position in RoleSlot order. A shorter array is accepted: two elements
    // bind slots 0 and 1, and the rest keep their defaults. A longer one has no slots for its
    // extra elements and fails.
    if (document.size() > kRoleSlotCount) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected struct SegmentConfig with {} elements", document.size(),
                      kRoleSlotCount)));
    }
    for (size_t i = 0; i < document.size(); ++i) {
      auto ref = model::read_model_ref(document[i]);
      if (!ref) return fail(ref.error());
      config.slots[i] = std::move(*ref);
    }
    return form;
  }
  return fail(json::invalid_type(document, "struct SegmentConfig"));
}

// A binding of an older form: null and absent both mean none.
Result<std::optional<model::ModelRef>> read_optional_ref(const json::Value* value) {
  if (!value || value->is_null()) return std::optional<model::ModelRef>();
  auto ref = model::read_model_ref(*value);
  if (!ref) return fail(ref.error());
  return std::optional<model::ModelRef>(std::move(*ref));
}

const model::ModelRef* binding_catalog_ref(const std::optional<model::ModelRef>& ref) {
  // The result points into `ref` and is good only while `ref` lives. It is null for an absent
  // binding as well as for one that is not a catalog reference.
  return ref && std::holds_alternative<model::ModelRef::Catalog>(ref->target) ? &*ref : nullptr;
}

// The first-generation reading of `document`, when it is one and reads.
std::optional<SegmentConfig> migrated_first_generation(const json::Value& document) {
  if (!is_first_generation_roles(document)) return std::nullopt;
  auto legacy = read_legacy_roles_v1(document);
  if (!legacy) return std::nullopt;
  return migrate_legacy_roles(*legacy, LegacyEmbedded::CarriedOver);
}

// Why a save keeps `read`'s file aside although it reads: it holds more than the table the
// save writes. None when the table is all it holds.
std::optional<std::string> what_a_save_drops(const std::filesystem::path& path, const RoleBindingsRead& read) {
  if (read.first_generation) return fmt::format("{} is a first-generation table of role bindings", path.string());
  // `serialize_segment_config` writes only the slots, so members under other names would be lost.
  // "version" is in neither list, so on its own it does not cause the file to be kept aside.
  std::vector<std::string> dropped = read.unknown_members;
  dropped.insert(dropped.end(), read.first_generation_members.begin(), read.first_generation_members.end());
  if (dropped.empty()) return std::nullopt;
  return fmt::format("{} holds {} the role bindings do not keep ({})", path.string(),
                     dropped.size() == 1 ? "a member" : "members", member_list(dropped));
}

std::optional<std::string> read_if_readable(const std::filesystem::path& path) {
  auto content = platform::read_file_if_exists(path);
  if (!content || !*content) return std::nullopt;
  return std::move(**content);
}

std::string newer_version_text(const std::filesystem::path& path, std::uint64_t version) {
  return fmt::format("{} is of version {}, newer than this engine reads ({}); it is left as it is and the role "
                     "bindings are not saved in this process",
                     path.string(), version, kRoleBindingsVersion);
}

// The tables saves would have written over a `roles.json` of a newer version, by its path: what
// this process binds, while the file stays as it is. Never destroyed.
class HeldBindings {
 public:
  void hold(const std::filesystem::path& path, const SegmentConfig& table) {
    std::lock_guard guard(lock_);
    tables_.insert_or_assign(path.string(), table);
  }
  std::optional<SegmentConfig> held(const std::filesystem::path& path) const {
    std::lock_guard guard(lock_);
    auto found = tables_.find(path.string());
    if (found == tables_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, SegmentConfig> tables_;  // guarded by lock_
};

HeldBindings& held_bindings() {
  // A plain static object would be destroyed at exit; this one can still serve a load or save that
  // runs that late.
  static auto* held = new HeldBindings();
  return *held;
}

RoleBindingsRead read_bindings_from_disk(const std::filesystem::path& roles, const std::filesystem::path& segments) {
  std::optional<std::string> roles_text = read_if_readable(roles);
  // segments.json is opened only when roles.json gives no text, so a roles.json that is there but
  // does not parse still hides the older file.
  std::optional<std::string> segments_text = roles_text ? std::nullopt : read_if_readable(segments);
  auto read = read_role_bindings(roles_text, segments_text);
  // roles.json is kept aside when a binding is saved over it (`save_segment_config`); the
  // older segments.json is only ever read.
  if (read.fault) {
    platform::warn_unreadable_file(roles_text ? roles : segments, *read.fault, "the built-in role bindings are used");
  }
  if (read.newer_version) status_warning_once(newer_version_text(roles, *read.newer_version));
  if (roles_text) {
    say_ignored_members(roles, read);
    read.linked = is_symbolic_link(roles);
  }
  // The migrated table stays due until a save succeeds.
  if (read.migrated && save_segment_config(read.table)) read.migrated = false;
  return read;
}

}  // namespace

SegmentConfig default_segment_config() {
  SegmentConfig config;
  for (size_t i = 0; i < kRoleSlotCount; ++i) {
    config.slots[i] =
        model::ModelRef{model::ModelRef::Embedded{std::string(role_default_model_id(static_cast<RoleSlot>(i)))}};
  }
  return config;
}

void set_role_binding(SegmentConfig& config, RoleSlot slot, model::ModelRef ref) {
  // The enum value is the index into `slots`, so the order of RoleSlot is also the order of the
  // array form and of the written members. Reordering the enum would change what an existing array
  // file means.
  config.slots[static_cast<size_t>(slot)] = std::move(ref);
}

std::filesystem::path role_bindings_path() { return config_dir() / "roles.json"; }

Result<SegmentConfig> parse_segment_config(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  auto form = read_segment_config(*document);
  if (!form) return fail(form.error());
  return std::move(form->table);
}

// No "version" is written; the reader takes a document without one as the current form.
std::string serialize_segment_config(const SegmentConfig& config) {
  json::Ordered document = json::Ordered::object();
  for (size_t i = 0; i < kRoleSlotCount; ++i) {
    document[std::string(role_slot_name(static_cast<RoleSlot>(i)))] = model::model_ref_to_json(config.slots[i]);
  }
  return json::to_pretty(document);
}

bool is_first_generation_roles(const json::Value& document) {
  // Either of these names marks the current form, even beside old members. {"chat": …} alone is
  // first-generation, {"chat": …, "agent": …} is current with "chat" ignored, and {"planner": …}
  // alone is current too, since both forms have that name.
  if (!document.is_object() || document.contains("agent") || document.contains("complexityAnalyzer")) return false;
  for (const char* marker : {"chat", "executor", "image", "audio", "video"}) {
    if (document.contains(marker)) return true;
  }
  return false;
}

Result<LegacyRolesV1> read_legacy_roles_v1(const json::Value& document) {
  if (!document.is_object()) return fail(json::invalid_type(document, "struct LegacyRolesV1"));
  LegacyRolesV1 legacy;
  // Each name is paired with the field it fills. "image", "audio" and "video" are not read, so
  // their bindings do not reach the migrated table.
  for (auto [name, slot] : {std::pair{"chat", &legacy.chat}, std::pair{"coding", &legacy.coding},
                            std::pair{"planner", &legacy.planner}, std::pair{"executor", &legacy.executor},
                            std::pair{"reviewer", &legacy.reviewer}, std::pair{"research", &legacy.research}}) {
    auto ref = read_optional_ref(json::member(document, name));
    if (!ref) return fail(ref.error());
    *slot = std::move(*ref);
  }
  return legacy;
}

Result<LegacyRolesV1> parse_legacy_segments(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  const json::Value* chat = nullptr;
  const json::Value* coding = nullptr;
  if (document->is_object()) {
    chat = json::member(*document, "chat");
    coding = json::member(*document, "coding");
  } else if (document->is_array()) {
    // The array form is [chat, coding] and needs exactly two elements, unlike the current form,
    // which accepts fewer than its full count.
    if (document->size() != 2) {
      return fail(EngineError::serialization(fmt::format(
          "invalid length {}, expected struct LegacySegments with 2 elements", document->size())));
    }
    chat = &(*document)[0];
    coding = &(*document)[1];
  } else {
    return fail(json::invalid_type(*document, "struct LegacySegments"));
  }
  LegacyRolesV1 legacy;
  auto chat_ref = read_optional_ref(chat);
  if (!chat_ref) return fail(chat_ref.error());
  auto coding_ref = read_optional_ref(coding);
  if (!coding_ref) return fail(coding_ref.error());
  legacy.chat = std::move(*chat_ref);
  legacy.coding = std::move(*coding_ref);
  return legacy;
}

SegmentConfig migrate_legacy_roles(const LegacyRolesV1& legacy, LegacyEmbedded embedded) {
  const bool carry_embedded = embedded == LegacyEmbedded::CarriedOver;
  // The binding an old one carries over: a catalog reference always, an embedded one when asked.
  auto carried = [&](const std::optional<model::ModelRef>& ref) -> const model::ModelRef* {
    if (const auto* catalog = binding_catalog_ref(ref)) return catalog;
    return carry_embedded && ref ? &*ref : nullptr;
  };
  SegmentConfig config = default_segment_config();
  if (const auto* planner = carried(legacy.planner)) set_role_binding(config, RoleSlot::Planner, *planner);
  // The agent takes over from three old roles, in this order of preference. A catalog reference in
  // a later one still beats an embedded one in an earlier: with coding embedded and chat in the
  // catalog, chat is chosen.
  const std::optional<model::ModelRef>* agent_sources[] = {&legacy.coding, &legacy.chat, &legacy.executor};
  const model::ModelRef* agent = nullptr;
  for (const auto* source : agent_sources) {
    if ((agent = binding_catalog_ref(*source)) != nullptr) break;
  }
  // Gets past the first check only when none of the three is a catalog reference. The first
  // binding present then wins; without CarriedOver the agent keeps its default.
  for (const auto* source : agent_sources) {
    if (agent != nullptr || !carry_embedded) break;
    if (*source) agent = &**source;
  }
  if (agent != nullptr) set_role_binding(config, RoleSlot::Agent, *agent);
  if (const auto* reviewer = carried(legacy.reviewer)) set_role_binding(config, RoleSlot::Reviewer, *reviewer);
  if (const auto* research = carried(legacy.research)) {
    set_role_binding(config, RoleSlot::DocResearcher, *research);
    set_role_binding(config, RoleSlot::CodeResearcher, *research);
  }
  return config;
}

RoleBindingsRead read_role_bindings(std::optional<std::string_view> roles_text,
                                    std::optional<std::string_view> segments_text) {
  if (roles_text) {
    // Checked before parsing, so an oversized text costs no parse.
    if (roles_text->size() > kMaxRoleBindingsBytes) {
      return {default_segment_config(), false,
              fmt::format("{} bytes, more than a table of role bindings holds ({} at most)", roles_text->size(),
                          kMaxRoleBindingsBytes)};
    }
    auto document = json::parse(*roles_text);
    if (!document) return {default_segment_config(), false, document.error().message()};
    // Comes before both readers, which could report a newer form as a fault or take it for an old
    // one. With `newer_version` set and no fault, a save leaves the file in place instead of
    // moving it aside.
    if (auto newer = newer_version_of(*document)) return {default_segment_config(), false, std::nullopt, newer};
    // A first-generation text that does not read as one falls through to the current form.
    if (auto migrated = migrated_first_generation(*document)) {
      // The second member marks the table as migrated, which makes the load save it. That save
      // reads the file again, and `first_generation` is then what makes it keep the old text
      // aside.
      RoleBindingsRead read{std::move(*migrated), true};
      read.first_generation = true;
      return read;
    }
    auto current = read_segment_config(*document);
    if (!current) return {default_segment_config(), false, current.error().message()};
    RoleBindingsRead read{std::move(current->table), false};
    read.unknown_members = std::move(current->unknown_members);
    read.first_generation_members = std::move(current->first_generation_members);
    return read;
  }
  // With neither text there is nothing to migrate, so the defaults are returned without being
  // saved.
  if (!segments_text) return {default_segment_config(), false};
  auto segments = parse_legacy_segments(*segments_text);
  if (!segments) return {default_segment_config(), false, segments.error().message()};
  return {migrate_legacy_roles(*segments), true};
}

std::filesystem::path legacy_segments_path() { return config_dir() / "segments.json"; }

SegmentConfig load_segment_config() {
  const std::array<std::filesystem::path, 2> paths = {role_bindings_path(), legacy_segments_path()};
  bool parsed = false;
  auto read = bindings_cache().get(paths, [&] {
    // Tells a fresh read from a cached one; a fresh read has already tried to save a migrated
    // table.
    parsed = true;
    return read_bindings_from_disk(paths[0], paths[1]);
  });
  // A migration whose save failed is saved again at the next load, without parsing again.
  if (read->migrated && !parsed) (void)save_segment_config(read->table);
  // In these two cases a save does not reach the file, so a held table is newer than what the file
  // gives. Before the first save nothing is held, and the table that was read is used.
  if (read->newer_version || read->linked) {
    if (auto held = held_bindings().held(paths[0])) return *held;
  }
  return read->table;
}

Result<void> save_segment_config(const SegmentConfig& config) {
  auto dir = config::ensure_dir(config_dir());
  if (!dir) return fail(dir.error());
  const std::filesystem::path path = *dir / "roles.json";
  // A link is the user's arrangement (a table kept elsewhere, shared between homes): written
  // through it would change a file outside this folder, and replaced it would be gone.
  if (is_symbolic_link(path)) {
    status_warning_once(link_text(path));
    // Success is returned though nothing is written: the bindings hold for this process, through
    // `load_segment_config`.
    held_bindings().hold(path, config);
    return {};
  }
  std::string text;
  try {
    // Serialized before the old file is touched, so an exception here leaves it in place.
    text = serialize_segment_config(config);
  } catch (const std::exception& error) {
    return fail(EngineError::io(fmt::format("serialize roles: {}", error.what())));
  }
  // A roles.json that does not read, or holds more than the table, is the user's text: it is
  // kept aside, not written over; one of a newer form stays as it is.
  std::optional<std::filesystem::path> aside;  // a file that reads, kept because the save drops part of it
  std::optional<std::string> dropped;
  if (auto existing = platform::read_file_if_exists(path); existing && *existing) {
    // Parsed directly and not through `load_segment_config`: a migrating load calls this function
    // from inside the cache's loader, so that would re-enter the cache.
    const RoleBindingsRead read = read_role_bindings(**existing, std::nullopt);
    if (read.newer_version) {
      status_warning_once(newer_version_text(path, *read.newer_version));
      held_bindings().hold(path, config);
      return {};
    }
    if (read.fault) {
      auto kept = platform::set_unreadable_file_aside(path, *read.fault, "the new bindings are written in its place");
      if (!kept) return fail(kept.error());
    } else if ((dropped = what_a_save_drops(path, read))) {
      auto kept = platform::keep_corrupt_file_aside(path);
      if (!kept) return fail(kept.error());
      // `aside` is set whenever `dropped` is, as a failed copy has returned above; the
      // dereferences below rely on this.
      aside = std::move(*kept);
    }
  }
  if (auto written = platform::write_file_atomic(path, text); !written) {
    // A file that reads is what the next load reads until a save succeeds.
    std::error_code ignored;
    // Undoes the move aside. An error of the rename itself is ignored, and the caller gets the
    // write error.
    if (dropped) std::filesystem::rename(*aside, path, ignored);
    return fail(EngineError::io(fmt::format("write roles: {}", written.error().message())));
  }
  if (dropped) {
    status_warning(
        fmt::format("{}; kept it as {} and wrote the current bindings", *dropped, aside->filename().string()));
  }
  return {};
}

}  // namespace corvane::routing
