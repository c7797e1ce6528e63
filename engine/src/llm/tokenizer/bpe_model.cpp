/*
 * Turns a piece of text into vocabulary tokens by byte-pair merging. `from_json` resolves the
 * merge list to id pairs once, so that merging works on ids alone. `tokenize` first tries the
 * quick ways, the whole piece or the cache, then has `initial_symbols` map the characters to ids
 * and `merge_all` join neighbours in rank order. Encoding changes only the cache, under its mutex.
 */
#include "llm/tokenizer/bpe_model.h"

#include <mutex>
#include <queue>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/json.h"
#include "llm/tokenizer/component_json.h"

namespace corvane::llm::tokenizer {

namespace {

// Words longer than this are tokenized afresh each time; the cache stops growing at its cap.
constexpr std::size_t kMaxCachedWordBytes = 256;
constexpr std::size_t kMaxCachedWords = 10'000;

std::uint64_t pair_key(std::uint32_t left, std::uint32_t right) {
  // The left id fills the upper 32 bits, so the order of a pair matters: (1, 2) gives 4294967298
  // and (2, 1) gives 8589934593.
  return (static_cast<std::uint64_t>(left) << 32) | right;
}

// One merge as two token texts: "a b" or ["a", "b"].
Result<std::pair<std::string, std::string>> read_merge(const json::Value& merge) {
  if (merge.is_string()) {
    const std::string text = merge.get<std::string>();
    const std::size_t space = text.find(' ');
    // A second space would leave the split point ambiguous, so tokens that contain spaces need the
    // array form.
    if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
      return fail(EngineError::serialization(fmt::format("merges: \"{}\" is not two tokens split by one space", text)));
    }
    return std::pair{text.substr(0, space), text.substr(space + 1)};
  }
  if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
    return std::pair{merge[0].get<std::string>(), merge[1].get<std::string>()};
  }
  return fail(EngineError::serialization(
      fmt::format("merges: {} is neither \"a b\" nor a pair of strings", json::describe(merge))));
}

}  // namespace

BpeModel::BpeModel(Vocabulary vocab, std::unordered_map<std::uint64_t, Merge> merges, Settings settings)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), settings_(std::move(settings)) {
  // An unknown token missing from the vocabulary is no error yet; `initial_symbols` fails only
  // when a character needs it.
  if (settings_.unk_token) unk_id_ = vocab_.id_of(*settings_.unk_token);
  // Byte tokens are spelt with two upper-case hex digits, so byte 10 is looked up as "<0x0A>".
  // Resolving all 256 here spares the formatting during encoding.
  for (unsigned byte = 0; byte < 256; ++byte) byte_ids_[byte] = vocab_.id_of(fmt::format("<0x{:02X}>", byte));
}

Result<std::unique_ptr<BpeModel>> BpeModel::from_json(const json::Value& value) {
  auto vocab_value = json::required_field(value, "vocab");
  if (!vocab_value) return fail(std::move(vocab_value).error());
  auto vocab = Vocabulary::from_json(**vocab_value);
  if (!vocab) return fail(std::move(vocab).error());

  Settings settings;
  auto unk = json::optional_string_field(value, "unk_token");
  auto prefix = json::optional_string_field(value, "continuing_subword_prefix");
  auto suffix = json::optional_string_field(value, "end_of_word_suffix");
  auto fuse_unk = bool_or(value, "fuse_unk", false);
  auto byte_fallback = bool_or(value, "byte_fallback", false);
  auto ignore_merges = bool_or(value, "ignore_merges", false);
  for (const auto* failed : {&unk, &prefix, &suffix}) {
    if (!*failed) return fail(failed->error());
  }
  for (const auto* failed : {&fuse_unk, &byte_fallback, &ignore_merges}) {
    if (!*failed) return fail(failed->error());
  }
  // Dropout randomises training only; a file that asks for it at encoding time is refused
  // rather than encoded differently from run to run.
  if (const json::Value* dropout = json::member(value, "dropout");
      dropout != nullptr && !dropout->is_null() && !(dropout->is_number() && dropout->get<double>() == 0.0)) {
    return fail(EngineError::validation("BPE dropout is not supported"));
  }
  settings.unk_token = *unk;
  settings.continuing_subword_prefix = prefix->value_or("");
  settings.end_of_word_suffix = suffix->value_or("");
  settings.fuse_unk = *fuse_unk;
  settings.byte_fallback = *byte_fallback;
  settings.ignore_merges = *ignore_merges;

  std::unordered_map<std::uint64_t, Merge> merges;
  const json::Value* merges_value = json::member(value, "merges");
  if (merges_value != nullptr && !merges_value->is_null()) {
    if (!merges_value->is_array()) return fail(json::field_invalid_type(*merges_value, "a sequence", "merges"));
    merges.reserve(merges_value->size());
    std::uint32_t rank = 0;
    for (const json::Value& merge_value : *merges_value) {
      auto merge = read_merge(merge_value);
      if (!merge) return fail(std::move(merge).error());
      const auto& [left, right] = *merge;
      const auto left_id = vocab->id_of(left);
      const auto right_id = vocab->id_of(right);
      // The right token loses its continuation prefix, since it no longer starts a symbol: with
      // the prefix "##", "un" and "##do" make "undo". The minimum keeps `substr` in range when the
      // token is shorter than the prefix.
      const std::string merged = left + right.substr(std::min(right.size(), settings.continuing_subword_prefix.size()));
      const auto new_id = vocab->id_of(merged);
      if (!left_id || !right_id || !new_id) {
        return fail(EngineError::serialization(
            fmt::format("merges: \"{} {}\" uses a token that is not in the vocabulary", left, right)));
      }
      // The first rank of a pair holds, as when the merges were learnt.
      merges.try_emplace(pair_key(*left_id, *right_id), Merge{rank, *new_id});
      // The rank is the position in the list, so a repeated pair uses one up even though its entry
      // is not stored.
      ++rank;
    }
  }
  return std::unique_ptr<BpeModel>(new BpeModel(std::move(*vocab), std::move(merges), std::move(settings)));
}

const BpeModel::Merge* BpeModel::find_merge(std::uint32_t left, std::uint32_t right) const {
  const auto found = merges_.find(pair_key(left, right));
  return found == merges_.end() ? nullptr : &found->second;
}

// Gives the ids that merging starts from. With the prefix "##" and the suffix "</w>", "hug" is
// looked up as "h", "##u" and "##g</w>"; a single character gets the suffix but no prefix.
Result<std::vector<std::uint32_t>> BpeModel::initial_symbols(std::string_view piece) const {
  std::vector<std::uint32_t> symbols;
  symbols.reserve(piece.size());
  // A run of unknown characters, held back so that `fuse_unk` can make it one token.
  bool unknown_pending = false;
  const auto flush_unknown = [&] {
    if (unknown_pending) symbols.push_back(*unk_id_);
    unknown_pending = false;
  };
  const auto length = static_cast<int32_t>(piece.size());
  int32_t i = 0;
  std::string symbol;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(piece.data(), i, length, c);
    symbol.clear();
    if (start > 0) symbol += settings_.continuing_subword_prefix;
    symbol.append(piece.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    if (i == length) symbol += settings_.end_of_word_suffix;
    if (const auto id = vocab_.id_of(symbol)) {
      // A held-back unknown token belongs to earlier text, so it has to go out before this id.
      flush_unknown();
      symbols.push_back(*id);
      continue;
    }
    if (settings_.byte_fallback) {
      bool all_bytes = true;
      // The fallback is all or nothing: if one byte of the symbol, affixes included, has no token,
      // the whole symbol is treated as unknown.
      for (const char byte : symbol) all_bytes = all_bytes && byte_ids_[static_cast<unsigned char>(byte)].has_value();
      if (all_bytes) {
        flush_unknown();
        for (const char byte : symbol) symbols.push_back(*byte_ids_[static_cast<unsigned char>(byte)]);
        continue;
      }
    }
    if (!settings_.unk_token) continue;  // without an unknown token the character is dropped
    if (!unk_id_) {
      return fail(EngineError::validation(
          fmt::format("BPE: the unknown token \"{}\" is not in the vocabulary", *settings_.unk_token)));
    }
    // Without fusing, the previous unknown goes out first, so three unknown characters in a row
    // give three tokens; with fusing they give one.
    if (!settings_.fuse_unk) flush_unknown();
    unknown_pending = true;
  }
  flush_unknown();
  return symbols;
}

// Joins pairs lowest rank first, using a queue of candidates and a linked list laid over the
// vector. Queue entries are never removed when a neighbour changes, only checked when popped. Take
// a b c with (b, c) at rank 0, (a, b) at rank 1 and (a, bc) at rank 2: bc is made first, the entry
// for (a, b) no longer fits and is skipped, then abc is made.
std::vector<std::uint32_t> BpeModel::merge_all(std::vector<std::uint32_t> ids) const {
  struct Symbol {
    std::uint32_t id;
    int prev;
    int next;
    bool alive;
  };
  struct Candidate {
    std::uint32_t rank;
    int position;
    std::uint32_t new_id;
    bool operator>(const Candidate& other) const {
      // At equal rank the leftmost pair goes first, so with a merge for (a, a) the text "aaa"
      // becomes "aa" and "a".
      return rank != other.rank ? rank > other.rank : position > other.position;
    }
  };
  const int count = static_cast<int>(ids.size());
  std::vector<Symbol> symbols(ids.size());
  for (int i = 0; i < count; ++i) symbols[i] = {ids[i], i - 1, i + 1 < count ? i + 1 : -1, true};
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  for (int i = 0; i + 1 < count; ++i) {
    if (const Merge* merge = find_merge(ids[i], ids[i + 1])) queue.push({merge->rank, i, merge->new_id});
  }
  while (!queue.empty()) {
    const Candidate top = queue.top();
    queue.pop();
    Symbol& left = symbols[top.position];
    if (!left.alive || left.next < 0) continue;
    Symbol& right = symbols[left.next];
    const Merge* current = find_merge(left.id, right.id);
    // The entry is stale if the pair now at this position is no merge or makes another token.
    if (current == nullptr || current->new_id != top.new_id) continue;
    // Merge the right symbol into the left one and unlink it.
    left.id = top.new_id;
    right.alive = false;
    left.next = right.next;
    if (left.next >= 0) symbols[left.next].prev = top.position;
    // The merged symbol forms new pairs on both sides, and each may be a merge that was not queued
    // before.
    if (left.prev >= 0) {
      if (const Merge* merge = find_merge(symbols[left.prev].id, left.id)) {
        queue.push({merge->rank, left.prev, merge->new_id});
      }
    }
    if (left.next >= 0) {
      if (const Merge* merge = find_merge(left.id, symbols[left.next].id)) {
        queue.push({merge->rank, top.position, merge->new_id});
      }
    }
  }
  std::vector<std::uint32_t> merged;
  merged.reserve(ids.size());
  // The left symbol keeps its slot in a merge, so the survivors are still in text order.
  for (const Symbol& symbol : symbols) {
    if (symbol.alive) merged.push_back(symbol.id);
  }
  return merged;
}

Result<void> BpeModel::tokenize(std::string_view piece, std::vector<Token>& out) const {
  if (piece.empty()) return {};
  const auto emit = [&](std::uint32_t id) { out.push_back({id, std::string(*vocab_.token_of(id))}); };
  // Only a piece that is a token as a whole skips the merges; any other goes on through them.
  if (settings_.ignore_merges) {
    if (const auto id = vocab_.id_of(piece)) {
      emit(*id);
      return {};
    }
  }
  const bool cacheable = piece.size() <= kMaxCachedWordBytes;
  if (cacheable) {
    // The shared lock must end with this block, because the same thread takes the mutex
    // exclusively further down.
    std::shared_lock lock(cache_mutex_);
    if (const auto hit = cache_.find(piece); hit != cache_.end()) {
      for (const std::uint32_t id : hit->second) emit(id);
      return {};
    }
  }
  auto symbols = initial_symbols(piece);
  if (!symbols) return fail(std::move(symbols).error());
  std::vector<std::uint32_t> ids = merge_all(std::move(*symbols));
  for (const std::uint32_t id : ids) emit(id);
  if (cacheable) {
    // No lock is held while merging, so two threads may work out the same piece; `try_emplace`
    // then keeps the first result. The size is checked under the lock, which holds the cache to
    // its cap.
    std::unique_lock lock(cache_mutex_);
    if (cache_.size() < kMaxCachedWords) cache_.try_emplace(std::string(piece), std::move(ids));
  }
  return {};
}

}  // namespace corvane::llm::tokenizer
