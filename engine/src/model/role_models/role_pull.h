#pragma once
// Fetching the built-in model of one role (or of one built-in model file) into the model
// store, with its lines on standard error: the pulling line, the progress display
// (`PullProgress`: a redrawn bar on a terminal, plain lines otherwise) and the installed
// line. Nothing is written to the store index. Blocking; safe from any thread; two pulls of
// one file (or a pull and the engine's own download of it) take turns on the file's lock.

#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::model {

// "unknown model role '{name}' — known: {roles}" for a name that is neither a role nor a
// built-in file name. A row whose file is present prints "'{role}' already installed at
// {path}" and succeeds without touching the network. Otherwise the file is downloaded from
// the model hub (`download_resumable`), whose error texts are returned unchanged.
tl::expected<void, std::string> pull_role_model(std::string_view name, std::stop_token stop = {});

}  // namespace corvane::model
