/*
 * Ranks the text files under the working directory against a free-text query and answers with the
 * best paths and their scores. File text and query go through the same term splitter, so a word is
 * cut and lowered alike on both sides. Each file's terms are stored as numbers from a vocabulary
 * that lives for one call. The files must be collected before the query terms are looked up,
 * because the collection fills that vocabulary and its final size sets the length of the scoring
 * arrays.
 */
#include "tools/daemon_side/rank_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/failure_openings.h"
#include "core/unicode_text.h"
#include "tools/daemon_side/workspace_walk.h"
#include "tools/text_file.h"
#include "tools/tool_params.h"

namespace corvane::tools::daemon_side {
namespace {

constexpr std::uint64_t kRankDefaultMax = 10;
constexpr size_t kRankOutputChars = 6000;
// Limits what repetition can earn. In a file of average length the norm is 1.5, so one occurrence
// weighs 1 * 2.5 / (1.5 + 1) = 1.0 times the idf, three weigh 7.5 / 4.5 = 1.67, and no number of
// them reaches 2.5.
constexpr double kK1 = 1.5;
// The share of the norm that follows file length. At twice the average length the norm is (2 *
// 0.75 + 0.25) * 1.5 = 2.625 instead of 1.5, so the same count scores less.
constexpr double kB = 0.75;

bool is_word_char(char32_t c) { return c == U'_' || is_alphanumeric(c); }

// Calls `emit` with each term of the text, at most `limit` of them; the view lives for the call.
template <typename Emit>
void for_each_term(std::string_view text, size_t limit, Emit&& emit) {
  // One buffer serves every term and is cleared after each, so `emit` has to copy or number the
  // view before it returns.
  std::string term;
  size_t emitted = 0;
  auto flush = [&] {
    // The length is in bytes: "x" is dropped, while a single two-byte letter such as "é" is kept.
    // Dropped runs do not count towards the limit.
    if (term.size() >= 2) {
      emit(std::string_view(term));
      ++emitted;
    }
    term.clear();
  };
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length && emitted < limit) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past the whole character and sets `c` negative for ill-formed bytes, which then
    // separate terms like punctuation does.
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && is_word_char(static_cast<char32_t>(c))) {
      if (c >= 'A' && c <= 'Z') {
        term += static_cast<char>(c - 'A' + 'a');
      } else {
        // Copies the original bytes, so letters outside ASCII keep their case: "É" and "é" stay
        // different terms.
        term.append(text.data() + start, static_cast<size_t>(i - start));
      }
    } else {
      flush();
    }
  }
  // A run that reaches the end of the text has no separator after it to close it.
  if (emitted < limit) flush();
}

// The call's terms, each numbered once.
class Vocabulary {
 public:
  std::uint32_t id(std::string_view term) {
    key_.assign(term);
    // The size is taken before the insertion, so numbers run from 0 without gaps and can index
    // arrays of `size()` entries. A known term keeps its first number.
    auto [it, inserted] = ids_.try_emplace(key_, static_cast<std::uint32_t>(ids_.size()));
    return it->second;
  }
  // Looks up without inserting, so query words never enlarge the vocabulary.
  std::optional<std::uint32_t> find(const std::string& term) const {
    auto it = ids_.find(term);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::string key_;
};

struct Ranked {
  std::string path;
  double score = 0;
};

std::vector<RankDocument> collect_documents(const std::string& root, Vocabulary& vocabulary) {
  std::vector<RankDocument> documents;
  auto consider = [&](const std::string& path, std::string shown) {
    auto text = read_text_file(path);
    if (!text) return;
    RankDocument document{std::move(shown), {}};
    for_each_term(*text, kRankMaxTerms, [&](std::string_view term) { document.terms.push_back(vocabulary.id(term)); });
    // Files without terms are left out and so count neither in the document total nor in the
    // average length.
    if (!document.terms.empty()) documents.push_back(std::move(document));
  };
  struct stat info {};
  if (::stat(root.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    consider(root, std::string());
    return documents;
  }
  std::uint64_t budget = kWalkFileBudget;
  walk_files(
      root,
      [&](const WalkedFile& file) {
        consider(std::string(file.path), workspace_relative_path(root, file.path));
        // Once the documents are all held, no further file would be read: the walk may end.
        if (documents.size() >= kRankMaxDocuments) budget = 0;
      },
      budget);
  return documents;
}

// Works in two passes: the first counts how many documents hold each term and sums the lengths,
// the second scores each document with those totals. Every term number must be below
// `vocabulary_size`.
std::vector<Ranked> score_documents(const std::vector<RankDocument>& documents,
                                    const std::vector<std::optional<std::uint32_t>>& query, size_t vocabulary_size) {
  const double n = static_cast<double>(documents.size());
  std::vector<double> df(vocabulary_size, 0.0);
  // Holds the last document that counted each term, so a repeated term raises `df` once per
  // document and nothing needs clearing in between.
  std::vector<std::uint32_t> seen_in(vocabulary_size, UINT32_MAX);
  double total_length = 0;
  for (size_t d = 0; d < documents.size(); ++d) {
    total_length += static_cast<double>(documents[d].terms.size());
    for (std::uint32_t term : documents[d].terms) {
      if (seen_in[term] == d) continue;
      seen_in[term] = static_cast<std::uint32_t>(d);
      df[term] += 1.0;
    }
  }
  double average_length = total_length / n;
  // The negated test also catches the NaN that 0 / 0 gives for an empty list.
  if (!(average_length > 0)) average_length = 1.0;

  std::vector<Ranked> ranked;
  std::vector<double> tf(query.size());
  for (const RankDocument& document : documents) {
    std::fill(tf.begin(), tf.end(), 0.0);
    for (std::uint32_t term : document.terms) {
      for (size_t q = 0; q < query.size(); ++q) {
        // An empty optional equals no number, so an unknown query term keeps a count of 0 and is
        // skipped below before it would be dereferenced. A word repeated in the query has a slot
        // for each repetition and weighs that many times.
        if (query[q] == term) tf[q] += 1.0;
      }
    }
    const double length = static_cast<double>(document.terms.size());
    const double norm = ((length * kB) / average_length + (1.0 - kB)) * kK1;
    double score = 0;
    for (size_t q = 0; q < query.size(); ++q) {
      if (tf[q] == 0) continue;
      const double frequency = df[*query[q]];
      // The added 1 keeps the logarithm positive even for a term in every document: with two
      // documents, a term in one gives ln(2) = 0.69, a term in both ln(1.2) = 0.18.
      const double idf = std::log(1.0 + (n - frequency + 0.5) / (frequency + 0.5));
      score += tf[q] * (kK1 + 1.0) * idf / (norm + tf[q]);
    }
    if (score > 0) ranked.push_back({document.path, score});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    // Equal scores fall back to the path, so the order does not depend on the walk.
    return a.score != b.score ? a.score > b.score : a.path < b.path;
  });
  return ranked;
}

}  // namespace

std::vector<std::string> tokenize_terms(std::string_view text) {
  std::vector<std::string> terms;
  for_each_term(text, SIZE_MAX, [&](std::string_view term) { terms.emplace_back(term); });
  return terms;
}

ActionOutcome rank_tool_outcome(std::string_view working_directory, const json::Value& params) {
  const std::string query = first_present_text_param(params, {"query", "pattern"});
  if (trim_unicode(query).empty()) return action_failed(fmt::format("{}\"query\" (free text to rank files by relevance).", failure_openings::kRankNeedsQuery));
  const std::vector<std::string> query_terms = tokenize_terms(query);
  // A query such as "? !" is not blank but still yields no terms.
  if (query_terms.empty()) return action_failed(std::string(failure_openings::kRankNoTerms));

  Vocabulary vocabulary;
  const std::vector<RankDocument> documents = collect_documents(std::string(working_directory), vocabulary);
  if (documents.empty()) return action_ok("rank: no readable text files in the workspace.");
  const std::uint64_t max = count_param(params, "max").value_or(kRankDefaultMax);

  // A query term no document holds has no number and scores nothing.
  std::vector<std::optional<std::uint32_t>> query_ids;
  for (const std::string& term : query_terms) query_ids.push_back(vocabulary.find(term));
  const std::vector<Ranked> ranked = score_documents(documents, query_ids, vocabulary.size());

  std::string text;
  const size_t shown = static_cast<size_t>(std::min<std::uint64_t>(max, ranked.size()));
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += '\n';
    text += fmt::format("{}  ({:.2f})", ranked[i].path, ranked[i].score);
  }
  if (text.empty()) return action_ok(fmt::format("no files rank for: {}", query));
  return action_ok(truncate_chars(text, kRankOutputChars));
}

std::string rank_tool(std::string_view working_directory, const json::Value& params) {
  return rank_tool_outcome(working_directory, params).text;
}

}  // namespace corvane::tools::daemon_side
