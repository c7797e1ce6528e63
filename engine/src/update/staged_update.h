#pragma once
// The engine replaces its own executable in two steps: a release is staged into the update
// directory with `pending.json` naming it, and applied at the next start, before any
// command runs, by copying it beside the running executable and renaming it into place.
// Only the update loop stages; only start-up (and a critical release) applies. No file lock
// is taken: two engines sharing one update directory are not coordinated.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::update {

struct Pending {
  std::string version;
  std::string path;
  std::string checksum;  // "sha256:<hex>", empty when absent

  bool operator==(const Pending&) const = default;
};

// Errors of these operations are Io errors whose message is shown to the user as it is.
template <typename T>
using UpdateResult = Result<T>;

// The text of `pending.json` for `record`.
std::string pending_json(const Pending& record);
// Reads the text of `pending.json`: none unless it is a JSON object whose "version" and
// "path" are texts and whose "checksum", when present, is a text too.
std::optional<Pending> decode_pending(std::string_view text);

std::filesystem::path update_dir();
std::filesystem::path pending_update_path();

// True when `checksum` is "sha256:" + 64 hex digits (blanks around them and letter case
// ignored) matching the SHA-256 of `bytes`.
bool verify_sha256_checksum(std::string_view bytes, std::string_view checksum);

// The pending record, or none when there is nothing (or nothing usable) staged. Never fails.
std::optional<Pending> read_pending_update();

UpdateResult<Pending> stage_update(std::string_view version, std::string_view bytes, std::string_view checksum);

// Where the executable to replace is. Asked only once a staged release has passed every
// check, so an engine whose own path cannot be read says nothing while nothing is pending.
// The running executable's path in production (`apply_staged_update`); a test seam.
using ExecutableLocator = std::function<UpdateResult<std::filesystem::path>()>;

// The renames that put the new executable in place; a test replaces one to make it fail.
// Returns 0 or the error number, as rename(2) reports it.
struct InstallSteps {
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// Applies the staged release over the running executable (/proc/self/exe); returns the
// applied version, or none when nothing was applied.
UpdateResult<std::optional<std::string>> apply_staged_update();
// The same, over the executable that `locate` names (tests pass their own).
UpdateResult<std::optional<std::string>> apply_staged_update_with(const ExecutableLocator& locate,
                                                                  const InstallSteps& steps = {});
UpdateResult<std::optional<std::string>> apply_staged_update_to(const std::filesystem::path& executable);

void discard_staged_update();

// The start-up step: unless CORVANE_SELF_UPDATE is exactly "0", apply and print the outcome.
void apply_staged_update_at_start();

}  // namespace corvane::update
