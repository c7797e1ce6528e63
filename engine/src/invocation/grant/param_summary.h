#pragma once
// A short description of a worker call's parameters for refusal texts: the member names,
// never the values, plus a marker when some value looks like a credential. Pure; safe from
// any thread.

#include <string>

#include "core/json_fwd.h"

namespace corvane::invocation::grant {

// True when any string inside `value` (array elements and member values, at any depth; keys
// are not looked at) holds a PEM private-key header, begins like an OpenAI-style ("sk-") or
// AWS ("AKIA") key, or contains "password=", "api_key=" or "secret=" in any case.
bool scan_secret_looking(const json::Value& value);

// "keys=[a,b]" with an object's member names in byte order ("keys=[]" for anything else),
// then " [secret-redacted]" when a value looks like a secret; at most 512 bytes, cut on a
// character boundary.
std::string summarize_param_keys(const json::Value& params);

}  // namespace corvane::invocation::grant
