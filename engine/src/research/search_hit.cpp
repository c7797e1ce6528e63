/*
 * Converts search hits and citations between JSON and plain structs. Reading goes through
 * `read_struct`, whose field list ties a key to a member of a local record and says whether the
 * key is required; the record is handed back only when the whole read succeeds. Lists share one
 * template that stops at the first bad element and puts its index in the error. Stored citation
 * text is parsed first and then takes the same list path.
 */
#include "research/search_hit.h"

#include <fmt/format.h>

#include "core/record_fields.h"
#include "invocation/targets/record_struct.h"

namespace corvane::research {

using invocation::targets::read_struct;
using invocation::targets::string_field;
namespace {

// Applies `read` to the elements in order and returns either the full list or one error, never a
// partial list. The failure is rebuilt as a serialization error from the element's message alone,
// so a bad third hit reads "hit 2: ..."; indexes count from 0. An empty array gives an empty list.
template <typename T, typename Read>
Result<std::vector<T>> read_array(const json::Value& array, std::string_view what, Read read) {
  if (!array.is_array()) return fail(json::invalid_type(array, "a sequence"));
  std::vector<T> out;
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    auto item = read(array[i]);
    if (!item) {
      return fail(EngineError::serialization(fmt::format("{} {}: {}", what, i, item.error().message())));
    }
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

json::Ordered search_hit_to_json(const SearchHit& hit) {
  json::Ordered out = json::Ordered::object();
  out["url"] = hit.url;
  out["title"] = hit.title;
  out["source"] = hit.source;
  out["text"] = hit.text;
  out["score"] = hit.score;
  out["fetchedAt"] = hit.fetched_at;
  return out;
}

Result<SearchHit> read_search_hit(const json::Value& value) {
  // Declared before the field list because the fields write into it by reference while
  // `read_struct` runs.
  SearchHit hit;
  auto read = read_struct(value, "SearchHit",
                          {string_field("url", true, hit.url), string_field("title", true, hit.title),
                           string_field("source", true, hit.source), string_field("text", true, hit.text),
                           {"score", true,
                            [&hit](const json::Value& score) -> Result<void> {
                              if (!score.is_number()) {
                                return fail(json::in_field(json::invalid_type(score, "f32"), "score"));
                              }
                              // Integers pass the check above too. The value is read as a double
                              // and narrowed, so 0.123456789 is kept as about 0.12345679.
                              hit.score = static_cast<float>(score.get<double>());
                              return {};
                            }},
                           string_field("fetchedAt", false, hit.fetched_at)});
  if (!read) return fail(read.error());
  return hit;
}

Result<std::vector<SearchHit>> read_search_hits(const json::Value& array) {
  return read_array<SearchHit>(array, "hit", read_search_hit);
}

json::Ordered citation_to_json(const Citation& citation) {
  json::Ordered out = json::Ordered::object();
  out["url"] = citation.url;
  out["title"] = citation.title;
  out["fetchedAt"] = citation.fetched_at;
  return out;
}

json::Ordered citations_to_json_value(const std::vector<Citation>& citations) {
  json::Ordered out = json::Ordered::array();
  for (const Citation& citation : citations) out.push_back(citation_to_json(citation));
  return out;
}

Result<Citation> read_citation(const json::Value& value) {
  Citation citation;
  auto read = read_struct(value, "Citation",
                          {string_field("url", true, citation.url), string_field("title", false, citation.title),
                           string_field("fetchedAt", false, citation.fetched_at)});
  if (!read) return fail(read.error());
  return citation;
}

Result<std::vector<Citation>> read_citations(const json::Value& array) {
  return read_array<Citation>(array, "citation", read_citation);
}

Result<std::vector<Citation>> parse_citations_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  return read_citations(*parsed);
}

}  // namespace corvane::research
