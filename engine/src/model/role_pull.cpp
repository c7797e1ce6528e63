/*
 * Looks the name up in the built-in table and succeeds only when that row's file is located in the
 * store; its contents are not read here, and a known but absent model ends in an error.
 */
#include "model/role_pull.h"

#include <fmt/format.h>

#include "core/status_line.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"

namespace corvane::model {

tl::expected<void, std::string> pull_role_model(std::string_view name) {
  const BuiltinRoleModel* row = builtin_model_for(name);
  if (row == nullptr) {
    return tl::unexpected(fmt::format("unknown model role '{}' — known: {}", name, known_builtin_roles()));
  }
  if (locate_local_model_file(*row)) {
    status_line(fmt::format("'{}' already installed at {}", row->role, local_model_file_path(*row).string()));
    return {};
  }
  return tl::unexpected(std::string("model downloads are not built yet"));
}

}  // namespace corvane::model
