/*
 * Scores stored embeddings against a query and keeps the best rows. Appending decodes a blob into
 * a row of fixed length and stores its norm beside it, so a scan computes only dot products. The
 * scan offers each row's cosine to a bounded heap, whose order puts the worst kept row on top.
 * Values, norms and row ids are parallel arrays and must grow together.
 */
#include "research/chunk_matrix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "storage/float_vector_blob.h"

namespace corvane::research {
namespace {

// Eight running sums let the compiler keep the loops in vector registers; the lanes are added
// in one fixed order, so a score does not depend on where its row lies in memory.
constexpr std::size_t kMatrixLanes = 8;

float sum_lanes(const float (&lanes)[kMatrixLanes]) {
  float sum = 0;
  for (float lane : lanes) sum += lane;
  return sum;
}

// Higher score first, then earlier row; NaN, which compares with nothing, after every number.
bool scored_before(const ScoredRow& a, const ScoredRow& b) {
  // NaN needs its own branch: compared as a number it would seem tied with every score, and the
  // heap and sort calls need a consistent order.
  const bool nan = std::isnan(a.score);
  const bool other_nan = std::isnan(b.score);
  if (nan != other_nan) return other_nan;
  if (!nan && a.score != b.score) return a.score > b.score;
  return a.row < b.row;
}

}  // namespace

void decode_chunk_row(std::string_view blob, std::span<float> row) {
  const std::size_t shared = std::min(blob.size() / sizeof(float), row.size());
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(row.data(), blob.data(), shared * sizeof(float));
  } else {
    for (std::size_t i = 0; i < shared; ++i) row[i] = storage::float_in_blob(blob, i);
  }
  // A blob shorter than the row leaves a tail, zeroed here because the caller's span may hold old
  // values.
  std::fill(row.begin() + static_cast<std::ptrdiff_t>(shared), row.end(), 0.0f);
}

float stored_chunk_norm(std::string_view blob, std::size_t dim) {
  const std::size_t stored = blob.size() / sizeof(float);
  const std::size_t lane_part = std::min(stored, dim);
  float lanes[kMatrixLanes] = {};
  std::size_t i = 0;
  for (; i + kMatrixLanes <= lane_part; i += kMatrixLanes) {
    for (std::size_t lane = 0; lane < kMatrixLanes; ++lane) {
      const float e = storage::float_in_blob(blob, i + lane);
      lanes[lane] += e * e;
    }
  }
  float sum = sum_lanes(lanes);
  // Runs to the stored count, not the row's length, so elements cut from the row still weigh in
  // the norm. With 12 stored and a dimension of 10, the lanes take 0 to 7 and this loop 8 to 11.
  for (; i < stored; ++i) {
    const float e = storage::float_in_blob(blob, i);
    sum += e * e;
  }
  return std::sqrt(sum);
}

float chunk_cosine(std::span<const float> row, float norm, std::span<const float> query, float query_norm) {
  const std::size_t size = std::min(row.size(), query.size());
  float lanes[kMatrixLanes] = {};
  std::size_t i = 0;
  for (; i + kMatrixLanes <= size; i += kMatrixLanes) {
    for (std::size_t lane = 0; lane < kMatrixLanes; ++lane) lanes[lane] += row[i + lane] * query[i + lane];
  }
  float dot = sum_lanes(lanes);
  for (; i < size; ++i) dot += row[i] * query[i];
  const float denominator = norm * query_norm;
  // A zero norm would otherwise divide by zero and give NaN or infinity.
  return denominator == 0 ? 0.0f : dot / denominator;
}

void BestRows::offer(ScoredRow scored) {
  if (limit_ == 0) return;
  if (heap_.size() == limit_) {
    // The front is the worst row kept. At limit 2 with 0.9 and 0.5 held, 0.4 stops here and 0.7
    // replaces 0.5.
    if (!scored_before(scored, heap_.front())) return;
    // Moves the worst row to the back, where it is overwritten before the push restores the heap.
    std::pop_heap(heap_.begin(), heap_.end(), scored_before);
    heap_.back() = scored;
  } else {
    heap_.push_back(scored);
  }
  std::push_heap(heap_.begin(), heap_.end(), scored_before);
}

std::vector<ScoredRow> BestRows::take() {
  // Sorts ascending under this comparison, which means best first.
  std::sort_heap(heap_.begin(), heap_.end(), scored_before);
  return std::move(heap_);
}

void ChunkMatrix::reserve(std::size_t rows) {
  values_.reserve(rows * dim_);
  norms_.reserve(rows);
  chunk_rowids_.reserve(rows);
}

void ChunkMatrix::append(std::int64_t chunk_rowid, std::string_view blob) {
  const std::size_t start = values_.size();
  values_.resize(start + dim_);
  // The values have just grown by one row, so the span from the old end is exactly that row.
  decode_chunk_row(blob, std::span<float>(values_).subspan(start));
  norms_.push_back(stored_chunk_norm(blob, dim_));
  chunk_rowids_.push_back(chunk_rowid);
}

std::vector<ScoredRow> ChunkMatrix::best_rows(std::span<const float> query, float query_norm2,
                                              std::size_t limit) const {
  BestRows best(limit);
  const float query_norm = std::sqrt(query_norm2);
  const std::span<const float> values(values_);
  for (std::size_t row = 0; row < rows(); ++row) {
    best.offer({row, chunk_cosine(values.subspan(row * dim_, dim_), norms_[row], query, query_norm)});
  }
  return best.take();
}

}  // namespace corvane::research
