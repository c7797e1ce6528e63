/*
 * Hands the database path and the SQL to the sqlite3 program as arguments, under the test's own
 * environment, and reports trouble as a test failure instead of throwing.
 */
#include "support/sqlite_cli.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace corvane::testing {

std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  platform::ProcessSpec spec;
  spec.argv = {"sqlite3", db.string(), sql};
  spec.environment = platform::current_environment();
  auto result = platform::run_process(spec);
  if (!result) {
    ADD_FAILURE() << "sqlite3: " << result.error().message();
    return {};
  }
  if (result->exit_code != 0) ADD_FAILURE() << "sqlite3 failed: " << result->stderr_text;
  return result->stdout_text;
}

}  // namespace corvane::testing
