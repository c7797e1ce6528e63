#pragma once
// Episodes: one short record per finished turn of a top-level run (when it ended, the task's
// signature, whether its result was verified, a summary), kept in `episodes.jsonl` in the
// memory directory, so a later run on a similar task is told how earlier ones ended. At most
// 500 records, oldest first, one compact JSON object per line, each ended by a newline.
// Nothing here reports an error; see memory_file.h for how the file is written. Safe from any
// thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::agent::learning {

inline constexpr std::size_t kMaxEpisodes = 500;
inline constexpr std::size_t kEpisodeSummaryChars = 240;
inline constexpr std::size_t kRecalledEpisodes = 3;

struct Episode {
  std::int64_t ts_ms = 0;  // end of the turn, ms since the Unix epoch
  std::string sig;         // `task_signature` of the turn's task
  bool verified = false;
  std::string summary;  // trimmed, at most 240 characters

  bool operator==(const Episode&) const = default;
};

// `episodes.jsonl` in the memory directory (`config::resolve_memory_dir`).
std::filesystem::path episodes_path();

// The first 16 words of the task (split at Unicode white space) joined by single blanks,
// then lower-cased (full Unicode). The key of episodes and reflections.
std::string task_signature(std::string_view task);

// The records of the file in order; lines that are not complete records are skipped, and a
// missing or unreadable file gives none.
std::vector<Episode> load_episodes(const std::filesystem::path& path);

// At most `n` records of the task's signature, newest first (equal times keep file order).
std::vector<Episode> recall_episodes(std::string_view task, std::size_t n);

// "PRIOR SESSIONS on a similar task:" and "\n  ✓ {summary}" (or "✗" when unverified) for the
// three newest matching records; none when nothing matches.
std::optional<std::string> render_prior_sessions(std::string_view task);

// Appends one record and keeps the newest 500; a blank task changes nothing.
void append_episode(std::int64_t ts_ms, std::string_view task, bool verified, std::string_view summary);

}  // namespace corvane::agent::learning
