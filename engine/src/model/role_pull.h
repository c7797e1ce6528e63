#pragma once
// Fetching the built-in model of one role (or of one built-in model file) into the model
// store, with its progress lines on standard error. The download itself is not part of this
// build yet: a model that is not already in the store fails with a plain text saying so.
// Stateless; safe from any thread, though two pulls of one file must not overlap.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::model {

// "unknown model role '{name}' — known: {roles}" for a name that is neither a role nor a
// built-in file name. A row whose file is present prints "'{role}' already installed at
// {path}" and succeeds without touching the network. Otherwise "model downloads are not built
// yet".
tl::expected<void, std::string> pull_role_model(std::string_view name);

}  // namespace corvane::model
