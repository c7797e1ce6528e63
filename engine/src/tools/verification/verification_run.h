#pragma once
// One verification pass over the files an agent step changed: syntax checks first; when all
// parse and the caller allows the smoke stage, throwaway containers for the services the
// project needs and a Python import of the project's entry module against them. Never fails:
// missing toolchains, Docker problems and setup failures become report entries and notes.
//
// The smoke stage executes the project's code (and pip installs with the network on), so it
// runs only in a directory where the shell tool may run; elsewhere the report says the code
// was not executed and no container starts. Every container started is removed before the
// call returns, on every path. Blocking; run it on a blocking thread.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "tools/verification/command_executor.h"
#include "tools/verification/python_smoke.h"
#include "tools/verification/verify_report.h"

namespace corvane::tools::verification {

// The one note of a smoke stage skipped in a directory that is not trusted.
inline constexpr std::string_view kUntrustedSmokeNote =
    "smoke run skipped — this directory isn't trusted, so the project's code was not executed";

struct VerificationLimits {
  SmokeLimits smoke;
  std::chrono::milliseconds service_ready = std::chrono::seconds(45);
};

// Whether the driver lets verification use Docker: yes unless CORVANE_VERIFY_DOCKER is
// exactly "0".
bool verify_docker_permitted();

VerifyReport run_verification(std::string_view directory, std::span<const std::string> changed_paths,
                              std::string_view request, const CommandExecutor& executor, bool smoke,
                              const VerificationLimits& limits = {});

}  // namespace corvane::tools::verification
