/*
 * Derives memory keys from workspace paths and supplies the helpers that start an episode, compare
 * two texts and judge a pattern. A path is first resolved on disk, then hashed by component, and
 * the low half of the hash becomes the project id. The agent id is built from that same project
 * id, so both share their digits and differ only in prefix. Nothing is kept between calls, but the
 * ids depend on what the file system holds at that moment.
 */
#include "agent/learning/project_ids.h"

#include <bit>
#include <chrono>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/overloaded.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::agent::learning {
namespace {

constexpr std::size_t kSubstantiveWords = 4;

// Feeds the path in component form: each run between "/" bytes as one piece, a "." right
// after a separator skipped, empty runs skipped; then a running length (rotated right by 2
// after each piece) as 8 little-endian bytes.
std::uint64_t hash_path_components(std::string_view bytes) {
  SipHasher13 hasher;
  std::uint64_t counter = 0;
  auto write_piece = [&](std::string_view piece) {
    hasher.write(piece);
    counter = std::rotr(counter + piece.size(), 2);
  };
  // `start` marks the beginning of the current run. For "/a/./b" the pieces are "a" and "b": after
  // the second slash `start` steps over the dot, so the next slash finds an empty run.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '/') continue;
    if (i > start) write_piece(bytes.substr(start, i - start));
    start = i + 1;
    std::string_view tail = bytes.substr(start);
    // Only a dot that follows a separator is dropped. A leading "." in a relative path is hashed
    // as a piece, and a name such as ".git" stays whole.
    if (tail == "." || (tail.size() >= 2 && tail[0] == '.' && tail[1] == '/')) start += 1;
  }
  if (start < bytes.size()) write_piece(bytes.substr(start));
  hasher.write_u64(counter);
  return hasher.finish();
}

std::string canonical_path_text(std::string_view path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(std::string(path)), error);
  // An unresolvable path is hashed as spelled, so a relative spelling can get another id once the
  // directory exists.
  if (error) return std::string(path);
  return canonical.string();
}

// The set holds views, not copies, so the text must outlive it.
std::set<std::string_view> word_set(std::string_view text) {
  auto words = split_unicode_whitespace(text);
  return {words.begin(), words.end()};
}

}  // namespace

std::string project_id_for_path(std::string_view path) {
  std::uint64_t hash = hash_path_components(canonical_path_text(path));
  // The cast keeps the low 32 bits and the format pads with zeros: 0x1a2b gives "proj_00001a2b".
  return fmt::format("proj_{:08x}", static_cast<std::uint32_t>(hash));
}

std::string agent_id_for_path(std::string_view path) {
  std::string project = project_id_for_path(path);
  // `rest` points into `project`, which has to stay alive until the result is built.
  std::string_view rest = project;
  while (rest.starts_with("proj_")) rest.remove_prefix(5);
  return "agent_" + std::string(rest);
}

std::string memory_scope_key(std::string_view workspace, unsigned depth) {
  return depth == 0 ? project_id_for_path(workspace) : agent_id_for_path(workspace);
}

memory::MemoryEpisode begin_episode(std::string source, std::string task) {
  memory::MemoryEpisode episode;
  episode.source = std::move(source);
  episode.task = std::move(task);
  episode.outcome.state = memory::EpisodeOutcome::InProgress{};
  episode.started_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(wall_now());
  return episode;
}

float word_jaccard(std::string_view a, std::string_view b) {
  // Tested before the empty check, so two empty texts score 1, not 0.
  if (a == b) return 1.0f;
  std::set<std::string_view> left = word_set(a);
  std::set<std::string_view> right = word_set(b);
  // Also keeps the divisor below from being 0 when neither text has a word.
  if (left.empty() || right.empty()) return 0.0f;
  std::size_t shared = 0;
  for (std::string_view word : left) shared += right.contains(word) ? 1 : 0;
  // Shared words are in both sizes, so they are subtracted once. "a b c" against "b c d" shares 2,
  // giving 3 + 3 - 2 = 4 and a result of 0.5.
  std::size_t either = left.size() + right.size() - shared;
  return static_cast<float>(shared) / static_cast<float>(either);
}

bool pattern_action_is_substantive(const memory::BehaviorPattern& pattern) {
  auto enough_words = [](const std::string& text) {
    // Repeated words count here, unlike in `word_jaccard`: "go go go go" is enough.
    return split_unicode_whitespace(text).size() >= kSubstantiveWords;
  };
  return std::visit(Overloaded{
                        [&](const memory::PatternAction::AppendInstruction& a) { return enough_words(a.text); },
                        [](const memory::PatternAction::InvokeTool&) { return true; },
                        [](const memory::PatternAction::ApplySkill&) { return false; },
                        [&](const memory::PatternAction::HintAgent& a) { return enough_words(a.text); },
                    },
                    pattern.action.kind);
}

}  // namespace corvane::agent::learning
