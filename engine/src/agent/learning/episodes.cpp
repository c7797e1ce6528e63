#include "agent/learning/episodes.h"

#include <algorithm>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "agent/learning/memory_file.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/json_string.h"
#include "core/unicode_text.h"
#include "platform/file_stamp.h"
#include "secrets/session_scope.h"

namespace corvane::agent::learning {
namespace {

constexpr std::size_t kSignatureWords = 16;

std::optional<Episode> read_episode_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto ts = json::i64_field(*value, "ts_ms");
  auto sig = json::string_field(*value, "sig");
  auto verified = json::bool_field(*value, "verified");
  auto summary = json::string_field(*value, "summary");
  if (!ts || !sig || !verified || !summary) return std::nullopt;
  return Episode{*ts, std::move(*sig), *verified, std::move(*summary)};
}

// Every record read or added is rendered once, up to 500 of them at a load, so a line is written
// by hand rather than through a JSON tree; texts that are not valid UTF-8 take the JSON layer's
// repair.
void append_episode_line(std::string& out, const Episode& episode) {
  if (!is_valid_utf8(episode.sig) || !is_valid_utf8(episode.summary)) {
    json::Ordered object = json::Ordered::object();
    object["ts_ms"] = episode.ts_ms;
    object["sig"] = episode.sig;
    object["verified"] = episode.verified;
    object["summary"] = episode.summary;
    out += json::to_compact(object);
    return;
  }
  out += "{\"ts_ms\":";
  out += std::to_string(episode.ts_ms);
  out += ",\"sig\":";
  json::append_json_string(out, episode.sig);
  out += episode.verified ? ",\"verified\":true,\"summary\":" : ",\"verified\":false,\"summary\":";
  json::append_json_string(out, episode.summary);
  out += '}';
}

// The records of a file's text, and how many of its lines that are not blank hold none.
struct ParsedEpisodes {
  std::vector<Episode> episodes;
  std::size_t unread_lines = 0;
};

ParsedEpisodes parse_episodes(std::string_view text) {
  ParsedEpisodes parsed;
  for (std::string_view line : split_lines(text)) {
    if (auto episode = read_episode_line(line)) {
      parsed.episodes.push_back(std::move(*episode));
    } else if (!trim_unicode(line).empty()) {
      ++parsed.unread_lines;
    }
  }
  return parsed;
}

// Records shared between the writer's state and the readers' cache: every write hands the
// cache the file's records, which then costs a pointer each rather than a copy of its texts.
using SharedEpisodes = std::vector<std::shared_ptr<const Episode>>;

SharedEpisodes shared_episodes(std::vector<Episode> episodes) {
  SharedEpisodes shared;
  shared.reserve(episodes.size());
  for (Episode& episode : episodes) shared.push_back(std::make_shared<const Episode>(std::move(episode)));
  return shared;
}

// Every run reads the file to recall episodes: the records are parsed again only when the file
// changed, and a write hands over what it wrote. Never destroyed, like the writer below.
platform::StampedFileCache<SharedEpisodes>& episode_cache() {
  static auto* cache = new platform::StampedFileCache<SharedEpisodes>();
  return *cache;
}

std::shared_ptr<const SharedEpisodes> cached_episodes(const std::filesystem::path& path) {
  return episode_cache().get(path, [&] {
    MemoryFileRead file = read_memory_file(path);
    return file.state == MemoryFileRead::State::Read ? shared_episodes(parse_episodes(file.text).episodes)
                                                      : SharedEpisodes{};
  });
}

// What the file holds: its records, each with the line that renders it, so that a write (one
// per finished turn) joins lines instead of rendering every record again. Double-ended: once
// the file is full, every change drops the oldest record, which must not move all the others.
struct EpisodeRecords {
  std::deque<std::shared_ptr<const Episode>> episodes;
  std::deque<std::string> lines;  // lines[i] renders episodes[i]
};

std::string episode_line(const Episode& episode) {
  std::string line;
  append_episode_line(line, episode);
  return line;
}

// The next write keeps the records only: a file with lines that are not records is kept aside
// first, said; one that cannot be read at all, or that holds text but not one record (another
// file in its place, or one damaged whole), is set aside rather than replaced by the new
// records alone. Never destroyed: a run may still be writing while the process exits.
ParsedMemoryFile<EpisodeRecords> episode_records(std::string_view text) {
  ParsedEpisodes parsed = parse_episodes(text);
  if (parsed.episodes.empty() && parsed.unread_lines > 0) return std::optional<EpisodeRecords>();
  EpisodeRecords records;
  for (auto& episode : shared_episodes(std::move(parsed.episodes))) {
    records.lines.push_back(episode_line(*episode));
    records.episodes.push_back(std::move(episode));
  }
  if (parsed.unread_lines == 0) return std::optional<EpisodeRecords>(std::move(records));
  return {std::move(records), fmt::format("{} {} no episode record", parsed.unread_lines,
                                          parsed.unread_lines == 1 ? "line holds" : "lines hold")};
}

MemoryFileUpdates<EpisodeRecords>& episode_updates() {
  static auto* updates = new MemoryFileUpdates<EpisodeRecords>(
      episode_records,
      [](const EpisodeRecords& records) {
        std::size_t size = 0;
        for (const std::string& line : records.lines) size += line.size() + 1;
        std::string text;
        text.reserve(size);
        // Every line ends with a newline, the last too: a line added by hand or by another
        // tool after it starts a line of its own.
        for (const std::string& line : records.lines) {
          text += line;
          text += '\n';
        }
        return text;
      },
      [](const std::filesystem::path& path, const EpisodeRecords& records, std::string_view text) {
        episode_cache().keep(path, SharedEpisodes(records.episodes.begin(), records.episodes.end()), text.size());
      });
  return *updates;
}

}  // namespace

std::filesystem::path episodes_path() { return config::resolve_memory_dir() / "episodes.jsonl"; }

std::string task_signature(std::string_view task) {
  std::string joined;
  std::size_t count = 0;
  for (std::string_view word : split_unicode_whitespace(task)) {
    if (count++ == kSignatureWords) break;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return to_lower_unicode(joined);
}

std::vector<Episode> load_episodes(const std::filesystem::path& path) {
  std::vector<Episode> episodes;
  for (const auto& episode : *cached_episodes(path)) episodes.push_back(*episode);
  return episodes;
}

std::vector<Episode> recall_episodes(std::string_view task, std::size_t n) {
  std::string sig = task_signature(task);
  std::vector<Episode> matches;
  // Held for the loop: a write replacing the cached records meanwhile must not free them.
  const std::shared_ptr<const SharedEpisodes> episodes = cached_episodes(episodes_path());
  for (const auto& episode : *episodes) {
    if (episode->sig == sig) matches.push_back(*episode);
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Episode& a, const Episode& b) { return a.ts_ms > b.ts_ms; });
  if (matches.size() > n) matches.resize(n);
  return matches;
}

std::optional<std::string> render_prior_sessions(std::string_view task) {
  std::vector<Episode> episodes = recall_episodes(task, kRecalledEpisodes);
  if (episodes.empty()) return std::nullopt;
  std::string text = "PRIOR SESSIONS on a similar task:";
  for (const auto& episode : episodes) {
    text += "\n  ";
    text += episode.verified ? "✓" : "✗";
    text += ' ';
    text += episode.summary;
  }
  return text;
}

void append_episode(std::int64_t ts_ms, std::string_view task, bool verified, std::string_view summary) {
  if (trim_unicode(task).empty()) return;
  // A key typed in the turn must not outlive it in the memory folder; without the session's
  // secrets to check against, nothing is kept.
  std::string kept_task(task);
  std::string kept_summary(trim_unicode(summary));
  if (!secrets::redact_session_secrets_in_text(kept_task) || !secrets::redact_session_secrets_in_text(kept_summary)) {
    return;
  }
  auto episode = std::make_shared<const Episode>(
      Episode{ts_ms, task_signature(kept_task), verified, std::string(take_chars(kept_summary, kEpisodeSummaryChars))});
  std::string line = episode_line(*episode);
  // The change keeps the newest 500 itself: the state it leaves is what the file holds.
  // A change is applied once, so it may give its record away.
  episode_updates().update(episodes_path(), [episode = std::move(episode), line = std::move(line)](
                                                EpisodeRecords& records) mutable {
    records.episodes.push_back(std::move(episode));
    records.lines.push_back(std::move(line));
    if (records.episodes.size() > kMaxEpisodes) {
      const auto excess = static_cast<std::ptrdiff_t>(records.episodes.size() - kMaxEpisodes);
      records.episodes.erase(records.episodes.begin(), records.episodes.begin() + excess);
      records.lines.erase(records.lines.begin(), records.lines.begin() + excess);
    }
  });
}

}  // namespace corvane::agent::learning
