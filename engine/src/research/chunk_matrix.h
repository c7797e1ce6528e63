#pragma once
// Cosine scoring of the web index's chunks: a stored embedding decoded as a row of the query's
// dimension with the norm of all its stored elements, the best rows of a scan kept in a bounded
// heap, and the matrix a connection keeps between candidate reads: one contiguous row-major
// float matrix in the candidate query's row order, each row with its norm, so that scoring a
// query streams the matrix once with loops the compiler keeps in vector registers.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::research {

// The stored embedding (little-endian floats; 1 to 3 trailing bytes ignored) as a row: its
// first row.size() elements, zeros past its end.
void decode_chunk_row(std::string_view blob, std::span<float> row);

// The square root of the sum of squares of all the blob's floats, `dim` the row's length.
float stored_chunk_norm(std::string_view blob, std::size_t dim);

// The dot of the row and the query ÷ (norm × query_norm), 0 when that is 0.
float chunk_cosine(std::span<const float> row, float norm, std::span<const float> query, float query_norm);

// A row of a scan and its cosine similarity to a query.
struct ScoredRow {
  std::size_t row = 0;
  float score = 0;
};

// The best `limit` rows offered: highest score first, ties in row order, NaN after every number.
class BestRows {
 public:
  explicit BestRows(std::size_t limit) : limit_(limit) {}
  void offer(ScoredRow scored);
  // Best first; leaves none.
  std::vector<ScoredRow> take();

 private:
  std::size_t limit_;
  std::vector<ScoredRow> heap_;  // its top is the one that ranks last
};

class ChunkMatrix {
 public:
  explicit ChunkMatrix(std::size_t dim) : dim_(dim) {}

  std::size_t dim() const { return dim_; }
  std::size_t rows() const { return chunk_rowids_.size(); }
  std::int64_t chunk_rowid(std::size_t row) const { return chunk_rowids_[row]; }

  // Room for `rows` rows, so that a scan of a known size copies its matrix once.
  void reserve(std::size_t rows);
  void append(std::int64_t chunk_rowid, std::string_view blob);

  // At most `limit` rows by cosine similarity to `query` (of `dim` elements, sum of squares
  // `query_norm2` above 0), as `BestRows` orders them.
  std::vector<ScoredRow> best_rows(std::span<const float> query, float query_norm2, std::size_t limit) const;

 private:
  std::size_t dim_;
  std::vector<float> values_;  // rows × dim
  std::vector<float> norms_;
  std::vector<std::int64_t> chunk_rowids_;
};

}  // namespace corvane::research
