#include "roles/retrieval/role_retrieval.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/unicode_text.h"
#include "invocation/gateway/direct.h"
#include "roles/retrieval/role_selection.h"

namespace corvane::roles {
namespace {

// Roles whose dot products run side by side: each keeps its own sum in index order, and the
// independent sums keep the processor busy where one running sum would wait on itself.
constexpr std::size_t kDotBatch = 16;
static_assert(kDotBatch % 4 == 0, "rows go four to a register");

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Triggers found in the lower-cased text, each counted once, capped. `scratch` holds the
// lower-cased trigger, reused from role to role so the search allocates nothing.
int trigger_hits(const RoleRuleSet& role, std::string_view lowered_text, std::string& scratch) {
  int hits = 0;
  for (const auto& trigger : role.selection.triggers) {
    if (trigger.empty()) continue;
    scratch.assign(trigger);
    for (char& c : scratch) c = fold_ascii(c);
    if (lowered_text.find(scratch) != std::string_view::npos) ++hits;
  }
  return std::min(hits, kTriggerCap);
}

// `sums[r]` += the products of `query` with `rows[r]`, summed in index order, for each of the
// `kDotBatch` rows. Where SSE is there, four rows share a register, one lane each: a 4 x 4
// block of the rows is transposed so that each lane still adds its own row's products one
// index after the other, with the same roundings as the plain loop.
void add_dot_products(std::span<const float> query, const std::array<const float*, kDotBatch>& rows,
                      std::array<float, kDotBatch>& sums) {
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t kGroups = kDotBatch / 4;
  __m128 lanes[kGroups];
  for (std::size_t g = 0; g < kGroups; ++g) lanes[g] = _mm_loadu_ps(sums.data() + 4 * g);
  for (; i + 4 <= query.size(); i += 4) {
    const __m128 q = _mm_loadu_ps(query.data() + i);
    const __m128 q0 = _mm_shuffle_ps(q, q, 0x00), q1 = _mm_shuffle_ps(q, q, 0x55), q2 = _mm_shuffle_ps(q, q, 0xAA),
                 q3 = _mm_shuffle_ps(q, q, 0xFF);
    for (std::size_t g = 0; g < kGroups; ++g) {
      __m128 a = _mm_loadu_ps(rows[4 * g] + i), b = _mm_loadu_ps(rows[4 * g + 1] + i),
             c = _mm_loadu_ps(rows[4 * g + 2] + i), d = _mm_loadu_ps(rows[4 * g + 3] + i);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      lanes[g] = _mm_add_ps(lanes[g], _mm_mul_ps(q0, a));
      lanes[g] = _mm_add_ps(lanes[g], _mm_mul_ps(q1, b));
      lanes[g] = _mm_add_ps(lanes[g], _mm_mul_ps(q2, c));
      lanes[g] = _mm_add_ps(lanes[g], _mm_mul_ps(q3, d));
    }
  }
  for (std::size_t g = 0; g < kGroups; ++g) _mm_storeu_ps(sums.data() + 4 * g, lanes[g]);
#endif
  for (; i < query.size(); ++i) {
    const float q = query[i];
    for (std::size_t r = 0; r < kDotBatch; ++r) sums[r] += q * rows[r][i];
  }
}

// Adds the dot products of the pending rows to their roles' scores. Unused slots compute a
// throw-away product of the query with itself so the batch has a fixed width.
class DotBatch {
 public:
  DotBatch(std::span<const float> query, std::vector<ScoredRole>& scored) : query_(query), scored_(scored) {}

  void add(std::size_t index, const float* row) {
    rows_[pending_] = row;
    targets_[pending_] = index;
    if (++pending_ == kDotBatch) flush();
  }

  void flush() {
    if (pending_ == 0) return;
    for (std::size_t r = pending_; r < kDotBatch; ++r) rows_[r] = query_.data();
    std::array<float, kDotBatch> sums{};
    add_dot_products(query_, rows_, sums);
    for (std::size_t r = 0; r < pending_; ++r) scored_[targets_[r]].score = sums[r] + scored_[targets_[r]].score;
    pending_ = 0;
  }

 private:
  std::span<const float> query_;
  std::vector<ScoredRole>& scored_;
  std::array<const float*, kDotBatch> rows_{};
  std::array<std::size_t, kDotBatch> targets_{};
  std::size_t pending_ = 0;
};

// The IEEE-754 total order of floats as a signed integer key.
std::int32_t total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

std::vector<float> embed_role_query(std::string_view text, std::stop_token stop) {
  const std::string texts[] = {std::string(text)};
  auto vectors = invocation::gateway::direct_routes().direct_embed(kRoleVectorDim, texts,
                                                                   invocation::targets::EmbedKind::Text, true, stop);
  if (!vectors || vectors->empty()) return {};
  return std::move(vectors->front());
}

std::vector<ScoredRole> score_roles_for_query(const RoleCatalog& catalog, const std::vector<float>& query,
                                              std::string_view text) {
  const std::string lowered = to_lower_ascii(text);
  const bool vectors_count = query.size() == kRoleVectorDim;
  const auto selection = role_selection();

  std::vector<ScoredRole> scored;
  scored.reserve(catalog.roles.size());
  DotBatch dots(query, scored);
  std::string trigger_scratch;
  // Both maps are in id order, so the vectors are walked beside the roles instead of looked up.
  auto vector = catalog.vectors.begin();
  for (const auto& [id, role] : catalog.roles) {
    if (selection && !selection->contains(id)) continue;
    scored.push_back({&role, kTriggerWeight * static_cast<float>(trigger_hits(role, lowered, trigger_scratch))});
    if (!vectors_count) continue;
    while (vector != catalog.vectors.end() && vector->first < id) ++vector;
    if (vector != catalog.vectors.end() && vector->first == id && vector->second.embedding.size() == query.size()) {
      dots.add(scored.size() - 1, vector->second.embedding.data());
    }
  }
  dots.flush();

  // The walk went in id order and the sort is stable, so equal scores stay in id order.
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredRole& a, const ScoredRole& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  return scored;
}

std::vector<RetrievedRole> retrieve_roles_for_query(const RoleCatalog& catalog, const std::vector<float>& query,
                                                    std::string_view text, std::size_t k) {
  std::vector<RetrievedRole> retrieved;
  if (k == 0) return retrieved;
  for (const auto& scored : score_roles_for_query(catalog, query, text)) {
    if (!(scored.score >= kRetrievalFloor)) continue;
    retrieved.push_back({scored.role->id, scored.role->description});
    if (retrieved.size() == k) break;
  }
  return retrieved;
}

std::optional<std::string> pick_role_for_component(const RoleCatalog& catalog, const std::vector<float>& query,
                                                   std::string_view text, float threshold, RoleComponent component) {
  for (const auto& scored : score_roles_for_query(catalog, query, text)) {
    const auto& components = scored.role->components;
    if (std::find(components.begin(), components.end(), component) == components.end()) continue;
    if (scored.score >= threshold) return scored.role->id;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvane::roles
