#pragma once
// YAML text in block style for a tree of plain values, as the registry's skill files carry
// their front matter: mappings with keys in the tree's (byte) order, sequences at their key's
// indentation, null, booleans and integers as such, and each string in the first form that
// reads back as the same string in YAML 1.1 and 1.2 readers alike: plain; single-quoted when
// the plain form would read as another type (empty, null, a boolean, a number or a date) or
// could not be plain; a literal block when it holds line feeds; double-quoted with escapes
// only when it holds other control characters. Pure; safe from any thread.

#include <string>

#include "core/error.h"
#include "core/json.h"

namespace corvane::skills {

// `tree` must be an object. A Serialization error names the key of a string that is not valid
// UTF-8, or of a value YAML cannot hold here (a floating-point number).
Result<std::string> to_block_yaml(const json::Value& tree);

}  // namespace corvane::skills
