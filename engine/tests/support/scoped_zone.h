#pragma once
// Sets the process's local time zone (the TZ variable) for a scope and re-reads it, and reads
// it again once the variable is back. Process-wide, as the environment is: a test that uses
// it must not run other threads that read local times meanwhile.

#include <time.h>

#include <string>
#include <utility>

#include "core/seams.h"

namespace corvane::testing {

class ScopedZone {
 public:
  // A POSIX zone such as "UTC-2" (two hours east of UTC).
  explicit ScopedZone(std::string zone) : env_("TZ", std::move(zone)) { tzset(); }

 private:
  struct Reread {
    ~Reread() { tzset(); }
  } reread_;  // destroyed after `env_`
  ScopedEnv env_;
};

}  // namespace corvane::testing
