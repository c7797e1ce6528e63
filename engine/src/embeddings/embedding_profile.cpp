/*
 * Folds every failure into Absent, so callers have no error path to handle. The loader hands the
 * file's text to the parser and warns when a file with content yields no profile.
 */
#include "embeddings/embedding_profile.h"

#include "config/data_dirs.h"
#include "core/json.h"
#include "daemon/embedding_paths.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::embeddings {
namespace {

// The match is exact and case-sensitive: "small" gives Small, while "Small" or " small" gives
// Absent.
EmbeddingProfile profile_word(const json::Value& value) {
  if (!value.is_string()) return EmbeddingProfile::Absent;
  const auto& word = value.get_ref<const std::string&>();
  if (word == "large") return EmbeddingProfile::Large;
  if (word == "small") return EmbeddingProfile::Small;
  return EmbeddingProfile::Absent;
}

}  // namespace

EmbeddingProfile parse_embedding_profile(std::string_view text) {
  // The strict reader refuses trailing characters and repeated keys, so a second "text"
  // cannot quietly win over the first.
  auto value = json::parse(text);
  if (!value) return EmbeddingProfile::Absent;
  // The size test comes first because `front()` needs an element: ["small"] gives Small, [] and
  // ["small", "large"] give Absent.
  if (value->is_array()) return value->size() == 1 ? profile_word(value->front()) : EmbeddingProfile::Absent;
  if (!value->is_object()) return EmbeddingProfile::Absent;
  auto found = value->find("text");
  return found == value->end() ? EmbeddingProfile::Absent : profile_word(*found);
}

EmbeddingProfile load_embedding_profile() {
  constexpr std::string_view kInstead = "no embedding profile is chosen";
  const auto path = daemon::embedding_profile_path();
  auto content = platform::read_file_if_exists(path);
  if (!content) platform::warn_unreadable_file(path, content.error().message(), kInstead);
  // Two cases end here: a failed read, already warned about above, and a missing file, which stays
  // silent.
  if (!content || !*content) return EmbeddingProfile::Absent;
  const EmbeddingProfile profile = parse_embedding_profile(**content);
  if (profile == EmbeddingProfile::Absent) {
    platform::warn_unreadable_file(path, "not {\"text\": \"large\"} or {\"text\": \"small\"}", kInstead);
  }
  return profile;
}

}  // namespace corvane::embeddings
