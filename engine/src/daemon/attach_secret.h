#pragma once
// The secret with which the daemon an engine starts admits that engine alone. The engine makes
// one for each daemon it spawns and hands it over through a pipe the daemon inherits as
// descriptor `platform::kInheritedFd` (its command line names the descriptor with
// `kAttachSecretFlag`, never the secret; nothing goes through the environment, which the
// daemon's tool commands inherit). The daemon reads it once, closes the descriptor before it
// serves, and from then on refuses every attach that does not carry it. Plain functions; safe
// from any thread.

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/atomic_file.h"
#include "platform/safe_open.h"

namespace corvane::daemon {

// "--attach-secret-fd={n}" after "daemon" on the daemon's line.
inline constexpr std::string_view kAttachSecretFlag = "--attach-secret-fd";

// 32 random bytes as 64 lower-case hex digits.
std::string new_attach_secret();

// The read end of a pipe that holds `secret` and nothing more (the write end closed), opened
// close-on-exec: only a child that is handed it explicitly gets it.
platform::OsResult<platform::UniqueFd> attach_secret_pipe(std::string_view secret);

// Reads the secret from `fd` to its end and closes it. Io error "attach secret on descriptor
// {fd}: {system text}", or "…: it holds no secret" for an empty or overlong one.
Result<std::string> read_attach_secret(int fd);

}  // namespace corvane::daemon
