#pragma once
// A writer killed in the middle of its work: a forked child calls `write(n)` for n = first,
// first + 1, … and reports each finished n on a pipe; the parent lets it run for a random
// moment and kills it with SIGKILL. The kill lands anywhere: before the first write, inside
// one (between the temporary file and the rename, or half-way through an appended line), or
// between two.
#include <cstdint>
#include <functional>
#include <random>

namespace corvane::reliability {

// The last n the child reported finished (first - 1 when it finished none); the child was
// at most inside write(n + 1) when it died.
std::int64_t run_and_kill(std::int64_t first, const std::function<void(std::int64_t)>& write, std::mt19937& random);

}  // namespace corvane::reliability
