/*
 * Stores and recalls one lesson per task signature in a JSON file. Recalling goes through a
 * process-wide cache that hands out shared, read-only tables. Recording bypasses that cache: it
 * cleans the texts, locks the file, loads it afresh, changes one entry and writes the whole table
 * back.
 */
#include "agent/learning/reflections.h"

#include "agent/learning/episodes.h"
#include "agent/learning/memory_file.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "platform/corrupt_file.h"
#include "platform/file_stamp.h"
#include "secrets/session_scope.h"

namespace corvane::agent::learning {

std::filesystem::path reflections_path() { return config::resolve_memory_dir() / "reflections.json"; }

namespace {

using Reflections = std::map<std::string, std::string>;

std::optional<Reflections> parse_reflections(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  Reflections map;
  for (const auto& [key, lesson] : value->items()) {
    // One value that is not a string rejects the whole table, so a partly valid file is never used
    // in part.
    if (!lesson.is_string()) return std::nullopt;
    map.emplace(key, lesson.get<std::string>());
  }
  return map;
}

Reflections read_reflections_file(const std::filesystem::path& path) {
  MemoryFileRead file = read_memory_file(path);
  // A missing file is the normal state before the first lesson and gives no warning. Text that
  // fails to parse falls through to the same warning as a failed read.
  if (file.state == MemoryFileRead::State::Missing) return {};
  if (file.state == MemoryFileRead::State::Read) {
    if (auto reflections = parse_reflections(file.text)) return std::move(*reflections);
  }
  platform::warn_unreadable_file(path, "not a table of lessons",
                                 "no earlier lesson is recalled (the file is kept aside when the next one is learned)");
  return {};
}

// Every run recalls a lesson, and lessons are learned rarely: the table is parsed again only
// when the file changed (a missing file stays an empty table until it appears).
platform::StampedFileCache<Reflections>& reflections_cache() {
  // Because it is never destroyed, a run that still recalls lessons during process exit finds a
  // live cache.
  static auto* cache = new platform::StampedFileCache<Reflections>(platform::MissingFiles::Remember);  // never destroyed
  return *cache;
}

std::shared_ptr<const Reflections> cached_reflections() {
  const auto path = reflections_path();
  return reflections_cache().get(path, [&] { return read_reflections_file(path); });
}

}  // namespace

std::map<std::string, std::string> load_reflections() { return *cached_reflections(); }

std::optional<std::string> recall_reflection(std::string_view task) {
  // Holding the shared pointer keeps this table alive until the lesson has been copied out, even
  // if the cache moves on to a newer one.
  auto map = cached_reflections();
  auto found = map->find(task_signature(task));
  if (found == map->end()) return std::nullopt;
  return found->second;
}

void record_reflection(std::string_view task, std::string_view reflection) {
  std::string lesson(trim_unicode(reflection));
  if (lesson.empty()) return;
  // A key typed in the turn must not outlive it in the memory folder; without the session's
  // secrets to check against, nothing is kept.
  std::string kept_task(task);
  if (!secrets::redact_session_secrets_in_text(kept_task) || !secrets::redact_session_secrets_in_text(lesson)) return;
  std::filesystem::path path = reflections_path();
  // Taken before the load and held to the end of the function, so that two recorders cannot both
  // start from the same table and lose one lesson.
  auto writer = lock_memory_file(path);
  auto loaded = load_memory_file_for_update<std::map<std::string, std::string>>(path, parse_reflections);
  // Without a loaded table nothing is written; starting from an empty one would drop the other
  // lessons.
  if (!loaded) return;
  std::map<std::string, std::string>& map = *loaded;
  std::string key = task_signature(kept_task);
  // The entry removed is the one with the lowest signature in byte order, not the oldest. At 256
  // entries a new signature makes it 255, then 256 again; replacing a known one removes nothing.
  if (map.size() >= kMaxReflections && !map.contains(key)) map.erase(map.begin());
  // The cut comes after the redaction, which therefore sees the full lesson. Cutting first could
  // leave part of a secret that no longer matches.
  map.insert_or_assign(std::move(key), std::string(take_chars(lesson, kReflectionChars)));
  json::Value object = json::Value::object();
  for (const auto& [signature, text] : map) object[signature] = text;
  (void)write_memory_file(path, json::to_compact(object));
}

}  // namespace corvane::agent::learning
