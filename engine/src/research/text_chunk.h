#pragma once
// Text chunking: a page's readable text cut into a bounded number of overlapping chunks of
// about the same size for embedding. Paragraphs first, sentences of long paragraphs next, and a
// plain cut at character boundaries for stretches with no usable boundary; each chunk after the
// first begins with the tail of the one before. Lengths are UTF-8 byte lengths and no cut falls
// inside a character. Pure functions.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::research {

struct ChunkOptions {
  std::size_t target_len = 1100;  // a chunk closes at this size; below 200 reads as 200
  std::size_t overlap_len = 150;  // at most this many bytes of a closed chunk start the next; 0: none
  std::size_t max_chunks = 16;    // no more chunks than this; the rest of the text is ignored
};

inline constexpr std::size_t kMinChunkBytes = 24;

// The chunks of `text`, in order, each trimmed and at least 24 bytes long. A unit of up to
// 2 × target bytes is never cut, so a chunk may be longer than the target by that much plus the
// overlap and a joining space.
std::vector<std::string> chunk_text(std::string_view text, const ChunkOptions& options);

// Appends `candidate` trimmed when it is at least 24 bytes long and `chunks` holds fewer than
// `max_chunks`.
void push_chunk(std::vector<std::string>& chunks, std::string_view candidate, std::size_t max_chunks);

}  // namespace corvane::research
