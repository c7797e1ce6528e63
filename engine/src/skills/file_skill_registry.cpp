#include "skills/file_skill_registry.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"
#include "skills/auto_skill.h"
#include "skills/learning_gate.h"
#include "skills/skill_file.h"
#include "skills/skill_matching.h"
#include "text_guard/untrusted_text.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;

// Skill files keep text taken from turns.
constexpr unsigned kSkillFileMode = 0600;

std::uint32_t saturating_increment(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

std::uint64_t running_mean(std::uint64_t mean, std::uint32_t count, std::uint64_t sample) {
  if (count == 0) return sample;
  // Wide enough that no product of a 64-bit mean and a 32-bit count overflows.
  const unsigned __int128 total = static_cast<unsigned __int128>(mean) * count + sample;
  return static_cast<std::uint64_t>(total / (static_cast<unsigned __int128>(count) + 1));
}

// The record as read from `path`, when the file is one of this registry's skill files: named
// "{id}.md" and holding that skill.
Result<SkillRecord> read_skill_file(const fs::path& path) {
  auto id = skill_id_of_file_name(path.filename().string());
  if (!id) return fail(EngineError::validation("its name is not a skill id followed by \".md\""));
  auto text = platform::read_whole_file(path);
  if (!text) return fail(EngineError::io(text.error().text()));
  if (!*text) return fail(EngineError::io("it is gone"));
  auto record = skill_from_markdown(**text);
  if (!record) return record;
  if (record->definition.id != *id) {
    return fail(EngineError::validation(fmt::format("it holds the skill `{}`", record->definition.id)));
  }
  return record;
}

bool holds_text(const fs::path& path, std::string_view text) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  auto current = platform::read_whole_file(path);
  return current && *current && **current == text;
}

void report_foreign_file(const fs::path& path, const EngineError& why) {
  status_warning_once(fmt::format("skill file {} is not a registry skill and is left alone: {}", path.string(),
                                  why.message()));
}

bool is_markdown_file(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_regular_file(error) && !entry.is_symlink(error) && entry.path().extension() == ".md";
}

void redact_texts(SkillRecord& record, const secrets::SecretMatcher& matcher) {
  SkillDefinition& d = record.definition;
  auto redact = [&matcher](std::string& text) { secrets::redact_secrets_in_text(matcher, text); };
  auto redact_optional = [&redact](std::optional<std::string>& text) {
    if (text) redact(*text);
  };
  redact(d.name);
  redact(d.description);
  redact_optional(d.prompt_overlay.system);
  redact_optional(d.prompt_overlay.user);
  redact_optional(d.playbook_id);
  redact_optional(d.source);
  for (auto& tag : d.tags) redact(tag);
  for (auto& trigger : d.triggers) {
    for (auto& token : trigger.tokens) redact(token);
    for (auto& pattern : trigger.patterns) redact(pattern);
  }
}

// The file text of each of `records`, redacted through `matcher` when there is one (else
// `nullptr`). Many are rendered on a few threads: each record is rendered on its own, and a
// save of every record spends more on its texts than on anything but the files' creation.
std::vector<Result<std::string>> render_skill_files(const std::vector<const SkillRecord*>& records,
                                                    const secrets::SecretMatcher* matcher) {
  std::vector<Result<std::string>> texts(records.size());
  auto render = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      SkillRecord record = *records[i];
      if (matcher) redact_texts(record, *matcher);
      texts[i] = skill_to_markdown(record);
    }
  };
  constexpr std::size_t kRecordsPerThread = 128;
  constexpr std::size_t kMostThreads = 4;
  const std::size_t threads = std::clamp<std::size_t>(records.size() / kRecordsPerThread, 1,
                                                      std::min<std::size_t>(kMostThreads, cpu_count()));
  const std::size_t share = (records.size() + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  for (std::size_t from = share; from < records.size(); from += share) {
    const std::size_t to = std::min(records.size(), from + share);
    try {
      helpers.emplace_back(render, from, to);
    } catch (const std::system_error&) {
      render(from, to);  // no thread to be had: rendered here
    }
  }
  render(0, std::min(share, records.size()));
  helpers.clear();  // joins them
  return texts;
}

}  // namespace

fs::path engine_skill_registry_dir() { return config::skills_dir_for(config::resolve_home_dir()) / "registry"; }

FileSkillRegistry::FileSkillRegistry(std::optional<fs::path> store_dir) : store_dir_(std::move(store_dir)) {
  if (store_dir_) load_skill_files(*store_dir_);
}

void FileSkillRegistry::load_skill_files(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return;  // no folder yet: nothing was saved
  for (const auto& entry : entries) {
    if (!is_markdown_file(entry)) continue;
    auto record = read_skill_file(entry.path());
    if (!record) {
      report_foreign_file(entry.path(), record.error());
      continue;
    }
    std::string id = record->definition.id;
    skills_.emplace(std::move(id), HeldSkill{std::move(*record), ++next_revision_});
  }
}

std::optional<fs::path> FileSkillRegistry::store_dir() const {
  std::shared_lock lock(dir_mutex_);
  return store_dir_;
}

void FileSkillRegistry::set_store_dir(std::optional<fs::path> dir) {
  std::unique_lock lock(dir_mutex_);
  store_dir_ = std::move(dir);
}

std::vector<FileSkillRegistry::HeldSkill> FileSkillRegistry::held_skills() const {
  std::vector<HeldSkill> held;
  {
    std::shared_lock lock(map_mutex_);
    held.reserve(skills_.size());
    for (const auto& [id, skill] : skills_) held.push_back(skill);
  }
  std::sort(held.begin(), held.end(),
            [](const HeldSkill& a, const HeldSkill& b) { return a.record.definition.id < b.record.definition.id; });
  return held;
}

std::vector<SkillRecord> FileSkillRegistry::snapshot() const {
  std::vector<SkillRecord> records;
  std::vector<HeldSkill> held = held_skills();
  records.reserve(held.size());
  for (HeldSkill& skill : held) records.push_back(std::move(skill.record));
  return records;
}

SkillSelection FileSkillRegistry::select_skills_for_turn(std::string_view text, std::string_view component_id,
                                                         std::string_view agent_id) const {
  const std::vector<SkillRecord> skills = snapshot();
  const std::vector<SkillLayerRef> layers = {{SkillLayer::Kind::Component, std::string(component_id)},
                                             {SkillLayer::Kind::Agent, std::string(agent_id)}};
  SkillSelection selection;
  std::string bodies;
  for (const auto& match : match_skills(skills, text, std::nullopt, {}, layers)) {
    auto skill = get_skill(match.skill_id);
    if (!skill || !skill->enabled) continue;
    selection.skill_ids.push_back(match.skill_id);
    const auto& body = skill->definition.prompt_overlay.system;
    if (!body || trim_unicode(*body).empty()) continue;
    if (!bodies.empty()) bodies += '\n';
    bodies += text_guard::defang_untrusted_markers(*body);
  }
  if (!bodies.empty()) selection.text = std::move(bodies);
  return selection;
}

bool FileSkillRegistry::record_skill_execution(const SkillUseRecord& use) {
  if (use.skill_ids.empty() || !skill_learning_enabled()) return false;
  bool recorded = false;
  for (const auto& id : use.skill_ids) {
    std::unique_lock lock(map_mutex_);
    auto found = skills_.find(id);
    if (found == skills_.end()) continue;
    found->second.revision = ++next_revision_;
    SkillMetrics& m = found->second.record.metrics;
    const WallTime now = wall_now();
    const std::uint32_t runs = m.execution_count;
    m.avg_duration_ms = running_mean(m.avg_duration_ms.value_or(0), runs, use.duration_ms);
    m.execution_count = saturating_increment(runs);
    m.last_used = now;
    if (use.success) {
      m.success_count = saturating_increment(m.success_count);
      m.last_success = now;
    } else {
      m.failure_count = saturating_increment(m.failure_count);
      m.last_failure = now;
    }
    recorded = true;
  }
  (void)save_skill();
  return recorded;
}

std::optional<std::string> FileSkillRegistry::auto_skill_refusal_reason(const memory::BehaviorPattern& pattern) const {
  return skills::auto_skill_refusal_reason(pattern);
}

SkillDefinition FileSkillRegistry::build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) const {
  return skills::build_auto_skill_from_pattern(pattern);
}

std::optional<SkillRecord> FileSkillRegistry::get_skill(std::string_view id) const {
  std::shared_lock lock(map_mutex_);
  auto found = skills_.find(std::string(id));
  if (found == skills_.end()) return std::nullopt;
  return found->second.record;
}

Result<SkillRecord> FileSkillRegistry::upsert_skill(SkillDefinition definition) {
  if (auto checked = check_skill_id(definition.id); !checked) return fail(checked.error());
  std::unique_lock lock(map_mutex_);
  const WallTime now = wall_now();
  auto found = skills_.find(definition.id);
  SkillRecord record;
  if (found != skills_.end()) {
    const SkillRecord& held = found->second.record;
    record.metrics = held.metrics;
    record.created_at = held.created_at;
    record.enabled = held.enabled;
  } else {
    record.created_at = now;
  }
  record.updated_at = now;
  record.definition = std::move(definition);
  std::string id = record.definition.id;
  skills_.insert_or_assign(std::move(id), HeldSkill{record, ++next_revision_});
  return record;
}

Result<void> FileSkillRegistry::save_skill() {
  std::lock_guard one_save(save_mutex_);
  const std::vector<HeldSkill> skills = held_skills();
  const std::optional<fs::path> dir = store_dir();
  if (!dir) return {};

  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) {
    const platform::OsError os{error.value()};
    return fail(os.to_engine_error(fmt::format("create {}: {}", dir->string(), os.text())));
  }
  auto secrets = secrets::current_scope_secrets();
  if (!secrets) {
    return fail(EngineError::io(fmt::format("write {}: secret scope unreadable, nothing written: {}", dir->string(),
                                            secrets.error().display())));
  }
  std::shared_ptr<const secrets::SecretMatcher> matcher;
  if (*secrets && !(*secrets)->empty()) matcher = secrets::secret_matcher_for(*secrets);
  if (saved_dir_ != dir) {
    saved_.clear();
    saved_dir_ = dir;
  }

  // What this save leaves in each file, by skill id: the ones not written again carried over,
  // the ones found holding their text stamped now, the written ones stamped once written.
  std::unordered_map<std::string, SavedSkillFile> saved;
  std::unordered_set<std::string> written;
  std::vector<std::string> written_ids;
  std::vector<platform::FileToWrite> changed;
  saved.reserve(skills.size());
  changed.reserve(skills.size());
  // The skills whose files this save must render and compare, in order.
  struct Rendered {
    const HeldSkill* skill;
    fs::path path;
    std::optional<platform::FileStamp> stamp;
    const SavedSkillFile* ours;  // the last save's, when the file is still the one it left
  };
  std::vector<Rendered> rendered;
  for (const HeldSkill& skill : skills) {
    const std::string& id = skill.record.definition.id;
    std::string name = skill_file_name(id);
    fs::path path = *dir / name;
    written.insert(std::move(name));
    auto last = saved_.find(id);
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    // The file is still the one the last save left, holding that save's text.
    const bool ours = last != saved_.end() && stamp == last->second.stamp;
    if (ours && last->second.revision == skill.revision && last->second.secrets == matcher) {
      saved.emplace(id, last->second);  // a copy: a failed save keeps the last one's
      continue;
    }
    rendered.push_back({&skill, std::move(path), stamp, ours ? &last->second : nullptr});
  }
  std::vector<const SkillRecord*> records;
  records.reserve(rendered.size());
  for (const Rendered& each : rendered) records.push_back(&each.skill->record);
  std::vector<Result<std::string>> texts = render_skill_files(records, matcher.get());
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    const Rendered& each = rendered[i];
    const std::string& id = each.skill->record.definition.id;
    auto& text = texts[i];
    if (!text) {
      return fail(EngineError::serialization(fmt::format("skill {}: {}", id, text.error().message())));
    }
    // A file that already holds this text stays as it is: the flush to disk a rewrite costs
    // is far dearer than the comparison, and most saves change one record or none.
    // (The stamp was taken before the file was read: one changed since then is not taken for
    // this save's.)
    if (each.ours ? each.ours->text == *text : each.stamp && holds_text(each.path, *text)) {
      saved.emplace(id, SavedSkillFile{each.skill->revision, matcher, *each.stamp, std::move(*text)});
      continue;
    }
    auto& entry =
        saved.emplace(id, SavedSkillFile{each.skill->revision, matcher, {}, std::move(*text)}).first->second;
    changed.push_back({each.path, entry.text});
    written_ids.push_back(id);
  }
  // The changed files are flushed together, not one after another.
  auto saved_files = platform::write_files_atomic(
      changed, {.mode = kSkillFileMode, .temporary = platform::TemporaryName::AfterName});
  if (!saved_files) {
    // Some files may have been replaced: their stamps no longer match, so the next save
    // compares them with their records again.
    return saved_files;
  }
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (auto stamp = platform::file_stamp(changed[i].path)) {
      saved[written_ids[i]].stamp = *stamp;
    } else {
      saved.erase(written_ids[i]);
    }
  }
  saved_ = std::move(saved);
  prune(*dir, written);
  return {};
}

void FileSkillRegistry::prune(const fs::path& dir, const std::unordered_set<std::string>& written) const {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return;
  for (const auto& entry : entries) {
    if (!is_markdown_file(entry)) continue;
    const std::string name = entry.path().filename().string();
    if (written.contains(name)) continue;
    // Only what reads back as one of our skill files is ours to remove.
    if (auto record = read_skill_file(entry.path()); !record) {
      report_foreign_file(entry.path(), record.error());
      continue;
    }
    fs::remove(entry.path(), error);
  }
}

}  // namespace corvane::skills
