#pragma once
// Filling large ordered JSON objects. An ordered object finds a key by walking its members, so
// filling one of n members through `object[key]` costs n² steps: a 100,000-member object takes
// minutes. Kept apart from json.h so the many includers of that header do not rebuild for it.
// Pure; safe from any thread.

#include <string>

#include "core/json.h"

namespace corvane::json {

// Appends a member without looking for its key first, for a caller that knows the key is new
// (the keys of a map, or a reader that tracks the keys it has seen). `object` must be an
// object.
void append_new_member(Ordered& object, std::string key, Ordered value);

}  // namespace corvane::json
