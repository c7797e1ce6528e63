#pragma once
// Embeddings: texts and code turned into unit vectors, through the local model daemon or with
// embedding models run in this process (tier 5: may include llm/, model/, daemon/ and below).
//
// The embedding profile: `embeddings.json` in the configuration directory chooses the large
// or the small text model. It is read afresh on every call; a file that is missing, unreadable
// or not exactly the expected shape reads as absent, which counts as large everywhere.
// Stateless; safe from any thread.

#include <string_view>

namespace corvane::embeddings {

enum class EmbeddingProfile { Absent, Large, Small };

// One JSON value with nothing but white space after it: an object holding "text" exactly once
// with the value "large" or "small" (other keys ignored), or a one-element array holding one
// of those two words. Anything else is absent.
EmbeddingProfile parse_embedding_profile(std::string_view text);

// The profile file (`daemon::embedding_profile_path()`) as `parse_embedding_profile` reads it;
// absent when it cannot be read.
EmbeddingProfile load_embedding_profile();

}  // namespace corvane::embeddings
