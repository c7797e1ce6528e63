/*
 * Cuts text into chunks in two stages: it is first split into units (paragraphs, or the sentences
 * of long ones), then the units are joined in a buffer that is closed before it would reach the
 * target size. Units longer than twice the target bypass the buffer and are cut at character
 * boundaries. Finished text goes through `push_chunk`, which enforces the minimum size and the
 * chunk limit.
 */
#include "research/text_chunk.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace corvane::research {
namespace {

constexpr std::size_t kMinTarget = 200;
constexpr std::size_t kSentenceSplitAbove = 400;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the UTF-8 character starting at `at`.
std::size_t char_length(std::string_view text, std::size_t at) {
  // The result is at least 1 even on malformed input, so a caller stepping by it always moves
  // forward.
  std::size_t end = at + 1;
  while (end < text.size() && is_continuation_byte(text[end])) ++end;
  return end - at;
}

// Requiring whitespace after the mark keeps "3.14" whole, and "Wait?! Yes" is cut once, after the
// "!". An abbreviation such as "e.g. this" is still cut.
bool ends_sentence_before(char next) {
  return next == '\t' || next == '\n' || next == '\v' || next == '\f' || next == '\r' || next == ' ';
}

void push_unit(std::vector<std::string_view>& units, std::string_view unit) {
  unit = trim_unicode(unit);
  if (!unit.empty()) units.push_back(unit);
}

// Paragraphs (split at each blank line) as units; one longer than 400 bytes cut into sentences.
std::vector<std::string_view> units_of(std::string_view text) {
  std::vector<std::string_view> units;
  std::size_t start = 0;
  // The `<=` admits an empty last paragraph when the text ends in a blank line; the final step to
  // `end + 2` goes past the size and ends the loop. The units are views into `text`, which must
  // outlive them.
  while (start <= text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view paragraph = trim_unicode(text.substr(start, end - start));
    start = end + 2;
    if (paragraph.size() <= kSentenceSplitAbove) {
      push_unit(units, paragraph);
      continue;
    }
    std::size_t sentence = 0;
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
      const char c = paragraph[i];
      if ((c == '.' || c == '!' || c == '?') && (i + 1 == paragraph.size() || ends_sentence_before(paragraph[i + 1]))) {
        push_unit(units, paragraph.substr(sentence, i + 1 - sentence));
        sentence = i + 1;
      }
    }
    // Text after the last sentence mark; `push_unit` drops it when nothing is left.
    push_unit(units, paragraph.substr(sentence));
  }
  return units;
}

// Pieces of at most `target` bytes cut between characters; false once the list is full.
bool push_pieces(std::vector<std::string>& chunks, std::string_view unit, std::size_t target, std::size_t max_chunks) {
  std::size_t piece = 0;
  for (std::size_t at = 0; at < unit.size();) {
    const std::size_t length = char_length(unit, at);
    // Cuts before the character that would overflow. With a target of 200, 450 ASCII bytes give
    // pieces of 200, 200 and 50. Neighbouring pieces share no overlap.
    if (at + length - piece > target) {
      push_chunk(chunks, unit.substr(piece, at - piece), max_chunks);
      if (chunks.size() >= max_chunks) return false;
      piece = at;
    }
    at += length;
  }
  if (!trim_unicode(unit.substr(piece)).empty()) {
    push_chunk(chunks, unit.substr(piece), max_chunks);
    if (chunks.size() >= max_chunks) return false;
  }
  return true;
}

// The last `overlap` bytes of `buffer`, starting at the next character boundary.
std::string overlap_tail(const std::string& buffer, std::size_t overlap) {
  // A buffer no longer than the overlap would be repeated whole, so nothing is carried over.
  if (overlap == 0 || buffer.size() <= overlap) return {};
  std::size_t start = buffer.size() - overlap;
  while (start < buffer.size() && is_continuation_byte(buffer[start])) ++start;
  return buffer.substr(start);
}

}  // namespace

void push_chunk(std::vector<std::string>& chunks, std::string_view candidate, std::size_t max_chunks) {
  candidate = trim_unicode(candidate);
  if (candidate.size() >= kMinChunkBytes && chunks.size() < max_chunks) chunks.emplace_back(candidate);
}

std::vector<std::string> chunk_text(std::string_view text, const ChunkOptions& options) {
  const std::size_t target = std::max(options.target_len, kMinTarget);
  const std::size_t max_chunks = options.max_chunks;
  std::vector<std::string> chunks;
  std::string buffer;
  for (std::string_view unit : units_of(text)) {
    // The pending buffer is closed first to keep the chunks in text order, and the pieces leave
    // nothing behind for the next unit.
    if (unit.size() > 2 * target) {
      if (!trim_unicode(buffer).empty()) push_chunk(chunks, buffer, max_chunks);
      buffer.clear();
      if (!push_pieces(chunks, unit, target, max_chunks)) return chunks;
      continue;
    }
    // With target 1100, a buffer of 800 and a unit of 400 close the chunk at 800; the next buffer
    // starts with a tail of up to 150 bytes, a space and the 400. The unit is always appended
    // after the tail, so a buffer never holds repeated text alone.
    if (buffer.size() + unit.size() >= target && !trim_unicode(buffer).empty()) {
      push_chunk(chunks, buffer, max_chunks);
      if (chunks.size() >= max_chunks) return chunks;
      buffer = overlap_tail(buffer, options.overlap_len);
    }
    if (!buffer.empty()) buffer += ' ';
    buffer.append(unit);
  }
  if (!trim_unicode(buffer).empty() && chunks.size() < max_chunks) push_chunk(chunks, buffer, max_chunks);
  return chunks;
}

}  // namespace corvane::research
