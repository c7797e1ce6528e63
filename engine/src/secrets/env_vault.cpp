/*
 * Keeps encrypted secrets in a JSON file that is read whole for each operation and written whole
 * by a store. Reads go through `read_vault`, which tells a missing file from one that cannot be
 * read; a store uses that difference to move the old file aside before saving. A lookup decrypts
 * one entry, and a failure on the way, from the file to the key, comes back as no value.
 */
#include "secrets/env_vault.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "secrets/vault_key.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "platform/safe_open.h"

namespace corvane::secrets {
namespace {

// Missing and Unreadable both come with an empty vault; the difference matters to a store, which
// may simply create a missing file but must first preserve an unreadable one.
enum class VaultFile { Missing, Loaded, Unreadable };

struct VaultRead {
  VaultFile state = VaultFile::Missing;
  EnvVault vault;
};

// Duplicate scopes or names replace earlier ones (last wins), so the lenient reader is used
// here rather than the strict one.
std::optional<EnvVault> parse_vault(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  json::Value document = json::Value::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  EnvVault vault;
  for (const auto& [scope, names] : document.items()) {
    // One entry of the wrong type rejects the whole file, so a store sets it aside rather than
    // rewriting it without that entry.
    if (!names.is_object()) return std::nullopt;
    auto& table = vault[scope];
    for (const auto& [name, stored] : names.items()) {
      if (!stored.is_string()) return std::nullopt;
      table[name] = stored.get<std::string>();
    }
  }
  return vault;
}

VaultRead read_vault() {
  // The result has two layers: an error means the file could not be read or was refused, an empty
  // optional that there is none.
  auto content = platform::read_private_file_if_exists(env_vault_path());
  if (!content) {
    status_warning_once(content.error().message());
    return {VaultFile::Unreadable, {}};
  }
  if (!*content) return {VaultFile::Missing, {}};
  auto vault = parse_vault(**content);
  if (!vault) return {VaultFile::Unreadable, {}};
  return {VaultFile::Loaded, std::move(*vault)};
}

// Keeps an unreadable vault under a new name so a later store cannot destroy what it holds.
// A vault gone meanwhile leaves nothing to keep.
Result<void> keep_unreadable_vault_aside() {
  std::filesystem::path path = env_vault_path();
  auto aside = platform::keep_corrupt_file_aside(path);
  if (!aside) {
    // `exists` follows links, so a dangling link looks absent to it; the `is_symlink` test keeps
    // such a link counted as still there and the failure reported.
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored) && !std::filesystem::is_symlink(path, ignored)) return {};
    return fail(EngineError::io(
        fmt::format("vault write: cannot move the unreadable {} aside: {}", path.string(), aside.error().message())));
  }
  status_warning(fmt::format("{} could not be read; kept it as {} and started a new vault", path.string(),
                             aside->string()));
  return {};
}

}  // namespace

std::filesystem::path env_vault_path() { return config::resolve_home_dir() / "env-vault.json"; }

EnvVault load_env_vault() { return read_vault().vault; }

Result<void> save_env_vault(const EnvVault& vault) {
  std::filesystem::path path = env_vault_path();
  std::filesystem::path home = path.parent_path();
  (void)config::ensure_dir(home);
  json::Value document = json::Value::object();
  for (const auto& [scope, names] : vault) {
    json::Value table = json::Value::object();
    for (const auto& [name, stored] : names) table[name] = stored;
    document[scope] = std::move(table);
  }
  std::string text = json::to_pretty(document);
  // The home holds the session and the vault: keep it to its owner.
  ::chmod(home.c_str(), 0700);
  auto written = platform::write_file_atomic(path, text, {.mode = 0600});
  if (!written) return fail(EngineError::io(fmt::format("vault write: {}", written.error().message())));
  return {};
}

Result<void> store_env_vault_secrets(std::string_view scope, const std::map<std::string, std::string>& secrets) {
  VaultRead read = read_vault();
  EnvVault& vault = read.vault;
  std::map<std::string, std::string> table;
  if (!secrets.empty()) {
    // Key and encryption come before the vault file is touched, so a failure here leaves it as it
    // was. An empty `secrets` needs no key.
    auto key = load_or_create_vault_key();
    if (!key) return fail(key.error());
    for (const auto& [name, value] : secrets) {
      if (!is_valid_secret_name(name) || value.empty()) continue;
      auto stored = encrypt_vault_secret(key->view(), value);
      if (!stored) return fail(stored.error());
      table[name] = std::move(*stored);
    }
  }
  if (table.empty()) {
    vault.erase(std::string(scope));
  } else {
    vault[std::string(scope)] = std::move(table);
  }
  // This must precede the save, which replaces the file at the same path; if the move fails, the
  // store stops before writing.
  if (read.state == VaultFile::Unreadable) {
    if (auto kept = keep_unreadable_vault_aside(); !kept) return kept;
  }
  return save_env_vault(vault);
}

std::optional<std::string> get_env_vault_secret(std::string_view scope, std::string_view name) {
  EnvVault vault = load_env_vault();
  auto table = vault.find(std::string(scope));
  if (table == vault.end()) return std::nullopt;
  auto stored = table->second.find(std::string(name));
  if (stored == table->second.end()) return std::nullopt;
  // The key is fetched after the entry is found, so a lookup that misses does not create one.
  auto key = load_or_create_vault_key();
  if (!key) return std::nullopt;
  auto plain = decrypt_vault_secret(key->view(), stored->second);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

std::vector<std::string> list_env_vault_names(std::string_view scope) {
  EnvVault vault = load_env_vault();
  std::vector<std::string> names;
  auto table = vault.find(std::string(scope));
  if (table != vault.end()) {
    for (const auto& [name, stored] : table->second) names.push_back(name);
  }
  return names;
}

bool is_valid_secret_name(std::string_view name) {
  if (name.empty()) return false;
  // Explicit ASCII ranges keep the answer independent of the locale: `_a1` passes, `1a` fails on
  // its first character and `a-b` on its second.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

CurrentVaultScope::CurrentVaultScope(std::string scope)
    : scope_(runtime::current_task_context_with(
          [&](runtime::TaskContext& context) { context.vault_scope = std::move(scope); })) {}

std::optional<std::string> lookup_vault_secret(std::string_view name) {
  // A task without a vault scope gets none before the file is touched.
  const auto& scope = runtime::current_task_context().vault_scope;
  if (!scope) return std::nullopt;
  return get_env_vault_secret(*scope, name);
}

}  // namespace corvane::secrets
