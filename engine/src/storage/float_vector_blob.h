#pragma once
// How float vectors (embeddings) are kept in SQLite blobs: each element an IEEE 754
// single-precision float in little-endian byte order, four bytes each, in vector order. The one
// encoding of every store that keeps vectors. Pure functions.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::storage {

std::string float_vector_blob(std::span<const float> values);
// One float per four bytes, in one pass; a trailing remainder of one to three bytes is ignored.
std::vector<float> float_vector_from_blob(std::string_view bytes);

}  // namespace corvane::storage
