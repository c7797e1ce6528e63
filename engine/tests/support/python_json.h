#pragma once
// The reference form of compact JSON with sorted keys: the text re-serialised by
// /usr/bin/python3 as json.dumps(json.loads(text), separators=(",", ":"), sort_keys=True,
// ensure_ascii=False).

#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::testing {

Result<std::string> python_sorted_compact_json(std::string_view text);

}  // namespace corvane::testing
