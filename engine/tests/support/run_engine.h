#pragma once
// Runs the built `corvane` executable as a child process, for tests of the real entry point.

#include <string>
#include <vector>

#include "platform/process.h"

namespace corvane::testing {

// `extra_env` entries ("NAME=value") are added to a minimal environment holding PATH and
// the test's CORVANE_HOME.
platform::ProcessResult run_engine(const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env = {});

}  // namespace corvane::testing
