#include "update/staged_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "core/version.h"
#include "platform/atomic_file.h"
#include "update/release_version.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOperatingSystem = "linux";

bool is_native_executable(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x7f" "ELF"; }

std::string first_bytes_list(std::string_view bytes) {
  std::string out = "[";
  for (size_t i = 0; i < std::min<size_t>(bytes.size(), 4); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:02x}", static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

std::string system_text(int error_number) { return os_error_text(error_number); }

tl::unexpected<EngineError> failure(std::string text) { return fail(EngineError::io(std::move(text))); }

// A staged file must be a regular file (not a link) directly inside the update directory, so
// that a tampered `pending.json` cannot make start-up install an arbitrary file.
bool staged_file_is_acceptable(const fs::path& staged) {
  struct stat info {};
  if (::lstat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::error_code error;
  fs::path directory = fs::weakly_canonical(update_dir(), error);
  if (error) return false;
  fs::path parent = fs::weakly_canonical(staged.parent_path(), error);
  return !error && parent == directory;
}

}  // namespace

std::string pending_json(const Pending& record) {
  json::Ordered out;
  out["version"] = record.version;
  out["path"] = record.path;
  out["checksum"] = record.checksum;
  return json::to_pretty(out);
}

std::optional<Pending> decode_pending(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto version = json::string_field(*value, "version");
  auto path = json::string_field(*value, "path");
  if (!version || !path) return std::nullopt;
  // An absent checksum reads as empty; one that is there must be a text (null is not).
  std::string checksum;
  if (auto field = value->find("checksum"); field != value->end()) {
    if (!field->is_string()) return std::nullopt;
    checksum = field->get<std::string>();
  }
  return Pending{*version, *path, std::move(checksum)};
}

fs::path update_dir() { return config::data_dir("update"); }

fs::path pending_update_path() { return update_dir() / "pending.json"; }

bool verify_sha256_checksum(std::string_view bytes, std::string_view checksum) {
  constexpr std::string_view kPrefix = "sha256:";
  if (checksum.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string claimed = to_lower_ascii(trim_unicode(checksum.substr(kPrefix.size())));
  std::string actual = to_hex(sha256(bytes));
  return constant_time_equal(claimed, actual);
}

std::optional<Pending> read_pending_update() {
  auto text = platform::read_file_if_exists(pending_update_path());
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  auto record = decode_pending(**text);
  if (!record || !staged_file_is_acceptable(record->path)) return std::nullopt;
  return record;
}

UpdateResult<Pending> stage_update(std::string_view version, std::string_view bytes, std::string_view checksum) {
  if (!is_native_executable(bytes)) {
    return failure(fmt::format(
        "refusing update {}: the downloaded artifact is not a native {} executable (starts {}) \xe2\x80\x94 your current "
        "binary is untouched",
        version, kOperatingSystem, first_bytes_list(bytes)));
  }
  // The version becomes part of a file name: only a well-formed release version may.
  if (!parse_release_version(version) || version.find('/') != std::string_view::npos ||
      version.find('\0') != std::string_view::npos) {
    return failure(fmt::format("refusing update {}: the version is not a release version", version));
  }
  auto directory = config::ensure_dir(update_dir());
  if (!directory) return fail(directory.error());
  fs::path staged = *directory / fmt::format("corvane-{}", version);
  if (auto written = platform::write_file_atomic(staged, bytes, {.mode = 0755}); !written) return fail(written.error());
  Pending record{std::string(version), staged.string(), std::string(checksum)};
  if (!is_valid_utf8(record.path)) return failure("path contains invalid UTF-8 characters");
  if (auto written = platform::replace_file(pending_update_path(), pending_json(record)); !written) {
    return failure(fmt::format("write pending.json: {}", written.error().text()));
  }
  return record;
}

void discard_staged_update() {
  if (auto record = read_pending_update()) ::unlink(record->path.c_str());
  ::unlink(pending_update_path().c_str());
}

UpdateResult<std::optional<std::string>> apply_staged_update_with(const ExecutableLocator& locate,
                                                                  const InstallSteps& steps) {
  auto record = read_pending_update();
  if (!record) return std::optional<std::string>();
  if (record->version == kEngineVersion) {
    discard_staged_update();
    return std::optional<std::string>();
  }
  auto bytes = platform::read_whole_file(record->path);
  if (!bytes || !*bytes) {
    // The staged files stay: the next start tries again.
    return failure(fmt::format("read staged update: {}", (bytes ? platform::OsError{ENOENT} : bytes.error()).text()));
  }
  if (!verify_sha256_checksum(**bytes, record->checksum)) {
    discard_staged_update();
    return failure("staged update failed checksum re-verification \xe2\x80\x94 discarded");
  }
  if (!is_native_executable(**bytes)) {
    discard_staged_update();
    return failure(fmt::format(
        "discarded a staged update that is not a native {} executable \xe2\x80\x94 current binary untouched",
        kOperatingSystem));
  }

  auto located = locate();
  if (!located) return fail(located.error());
  const fs::path& executable = *located;
  fs::path directory = executable.parent_path();
  if (directory.empty()) return failure("executable has no parent directory");
  fs::path temporary = directory / ".corvane-update.tmp";
  fs::path aside = fs::path(executable).replace_extension("old");
  auto rename = steps.rename;
  if (!rename) {
    rename = [](const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; };
  }

  if (auto copied = platform::replace_file(temporary, **bytes, {.mode = 0755}); !copied) {
    return failure(fmt::format("copy update into {}: {}", temporary.string(), copied.error().text()));
  }
  ::unlink(aside.c_str());
  if (int error = rename(executable, aside); error != 0) {
    ::unlink(temporary.c_str());
    return failure(fmt::format("move current binary aside: {}", system_text(error)));
  }
  if (int error = rename(temporary, executable); error != 0) {
    (void)rename(aside, executable);
    ::unlink(temporary.c_str());
    return failure(fmt::format("install new binary: {}", system_text(error)));
  }
  ::unlink(aside.c_str());
  std::string version = record->version;
  discard_staged_update();
  return std::optional<std::string>(version);
}

UpdateResult<std::optional<std::string>> apply_staged_update_to(const fs::path& executable) {
  return apply_staged_update_with([&]() -> UpdateResult<fs::path> { return executable; });
}

UpdateResult<std::optional<std::string>> apply_staged_update() {
  return apply_staged_update_with([]() -> UpdateResult<fs::path> {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return failure(fmt::format("current_exe: {}", system_text(error.value())));
    return executable;
  });
}

void apply_staged_update_at_start() {
  if (!env_switch_on("CORVANE_SELF_UPDATE")) return;
  auto applied = apply_staged_update();
  if (!applied) {
    status_line(fmt::format("staged update not applied: {}", applied.error().message()));
  } else if (*applied) {
    status_line(fmt::format("self-update {} applied", **applied));
  }
}

}  // namespace corvane::update
