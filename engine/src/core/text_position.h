#pragma once
// Where a reader stopped, in the words its errors use: "… at line L column C", the line
// counted from 1 and the column as the bytes since the line began (0 at its start). Pure.

#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace corvane {

// The Serialization error "{what} at line {line} column {column}" for byte `offset` of `text`;
// an offset past the end counts as the end.
EngineError positioned_error(std::string_view text, std::size_t offset, std::string_view what);

}  // namespace corvane
