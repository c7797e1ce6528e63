#pragma once
// The local secret vault, `env-vault.json` in the engine home: per configuration ("vault
// scope"), secret names mapped to values encrypted with the vault key. Every operation reads
// the file afresh and a store replaces it whole (temporary file and rename, owner-only), so
// the functions may be called from any thread; two overlapping stores may lose one scope,
// as nothing serialises them across processes. The current vault scope is a value of the
// running task's context (`runtime::TaskContext::vault_scope`), set by `CurrentVaultScope`.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "runtime/task_context.h"

namespace corvane::secrets {

// Vault scope → secret name → stored (encrypted) secret. std::map keeps byte order.
using EnvVault = std::map<std::string, std::map<std::string, std::string>>;

std::filesystem::path env_vault_path();

// Empty when the file is missing, unreadable or malformed, or refused as a link, a file of
// another user or one that group or others may read (said once in a status line).
EnvVault load_env_vault();
// Io errors "vault serialize: {}" and "vault write: {}".
Result<void> save_env_vault(const EnvVault& vault);

// Replaces `scope` by the encrypted valid entries of `secrets` (invalid names and empty values
// dropped); removes the scope when none remain. An existing vault file that cannot be read is
// kept aside as "env-vault.json.corrupt" (numbered and bounded as platform/corrupt_file.h
// keeps copies) before the new one is written, so stored secrets are never overwritten by a
// misread.
Result<void> store_env_vault_secrets(std::string_view scope, const std::map<std::string, std::string>& secrets);

// The plain value, or none when anything is missing or fails.
std::optional<std::string> get_env_vault_secret(std::string_view scope, std::string_view name);
// The names stored for `scope`, in byte order.
std::vector<std::string> list_env_vault_names(std::string_view scope);

// One or more of ASCII letters, digits and "_", not starting with a digit.
bool is_valid_secret_name(std::string_view name);

// Makes `scope` the running task's current vault scope until destroyed, then restores the
// previous one. Destroy on the thread that made it, innermost first.
class CurrentVaultScope {
 public:
  explicit CurrentVaultScope(std::string scope);
  CurrentVaultScope(const CurrentVaultScope&) = delete;
  CurrentVaultScope& operator=(const CurrentVaultScope&) = delete;

 private:
  runtime::TaskContextScope scope_;
};

// `get_env_vault_secret` for the running task's current vault scope; none without one.
std::optional<std::string> lookup_vault_secret(std::string_view name);

}  // namespace corvane::secrets
