#include "core/fd_io.h"
#include "secrets/vault_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/base64.h"
#include "core/digest.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "crypto/primitives.h"
#include "platform/safe_open.h"

namespace corvane::secrets {
namespace {

constexpr size_t kVaultKeyBytes = 32;
constexpr size_t kStoredOverhead = crypto::kGcmNonceBytes + crypto::kAeadTagBytes;

Result<crypto::SecretBytes> key_from_content(const std::filesystem::path& path, std::string& content) {
  crypto::SecretBytes key(content);
  crypto::wipe_string(content);
  if (key.size() != kVaultKeyBytes) return fail(EngineError::io(fmt::format("corrupt secret key at {}", path.string())));
  return key;
}

Result<std::optional<crypto::SecretBytes>> read_key(const std::filesystem::path& path) {
  // The key decides who can read every stored secret: a link, a FIFO, another user's file
  // or one others may read is refused, never used and never replaced.
  auto content = platform::read_private_file_if_exists(path);
  if (!content) return fail(content.error());
  if (!*content) return std::optional<crypto::SecretBytes>();
  auto key = key_from_content(path, **content);
  if (!key) return fail(key.error());
  return std::optional<crypto::SecretBytes>(std::move(*key));
}

// Writes a complete key file under a private name, 0600 from the first byte.
Result<void> write_temporary_key(const std::filesystem::path& temporary, const crypto::SecretBytes& key) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(EngineError::io(fmt::format("write key: {}", os_error_text(errno))));
  ::fchmod(fd, 0600);
  bool ok = write_all_fd(fd, key.view()) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temporary.c_str());
    return fail(EngineError::io(fmt::format("write key: {}", os_error_text(saved))));
  }
  return {};
}

enum class Publish { Created, AlreadyExists };

// Puts the new key in place only when no key exists: link() never replaces a file, and a
// reader never sees a half-written key. Filesystems without hard links fall back to an
// exclusive create of the key file itself.
Result<Publish> publish_new_key(const std::filesystem::path& path, const crypto::SecretBytes& key) {
  std::filesystem::path temporary =
      path.parent_path() / fmt::format(".secret.key.tmp.{}.{}", ::getpid(), to_hex(random_bytes(6)));
  if (auto written = write_temporary_key(temporary, key); !written) return fail(written.error());
  int rc = ::link(temporary.c_str(), path.c_str());
  int saved = errno;
  ::unlink(temporary.c_str());
  if (rc == 0) return Publish::Created;
  if (saved == EEXIST) return Publish::AlreadyExists;
  if (saved != EPERM && saved != EOPNOTSUPP && saved != EXDEV) {
    return fail(EngineError::io(fmt::format("write key: {}", os_error_text(saved))));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Publish::AlreadyExists;
    return fail(EngineError::io(fmt::format("write key: {}", os_error_text(errno))));
  }
  ::fchmod(fd, 0600);
  bool ok = write_all_fd(fd, key.view()) && ::fsync(fd) == 0;
  saved = errno;
  ::close(fd);
  if (!ok) {
    // Only this call created the file, so removing the torn key loses nothing.
    ::unlink(path.c_str());
    return fail(EngineError::io(fmt::format("write key: {}", os_error_text(saved))));
  }
  return Publish::Created;
}

}  // namespace

Result<crypto::SecretBytes> load_or_create_vault_key() {
  auto directory = config::ensure_dir(config::resolve_data_dir("CORVANE_CATALOG_DIR", "catalog"));
  if (!directory) return fail(directory.error());
  // A catalogue folder linked elsewhere would let whoever planted the link choose the key.
  if (auto checked = platform::open_directory_below(config::resolve_home_dir(), *directory); !checked) {
    return fail(checked.error());
  }
  std::filesystem::path path = *directory / "secret.key";

  auto existing = read_key(path);
  if (!existing) return fail(existing.error());
  if (*existing) return std::move(**existing);

  crypto::SecretBytes key(random_bytes(kVaultKeyBytes));
  auto published = publish_new_key(path, key);
  if (!published) return fail(published.error());
  if (*published == Publish::Created) return key;

  // Another process created the key between our read and our create: use theirs.
  auto theirs = read_key(path);
  if (!theirs) return fail(theirs.error());
  if (!*theirs) return fail(EngineError::io(fmt::format("corrupt secret key at {}", path.string())));
  return std::move(**theirs);
}

Result<std::string> encrypt_vault_secret(std::string_view key, std::string_view plaintext) {
  std::string nonce = random_bytes(crypto::kGcmNonceBytes);
  auto sealed = crypto::aes256gcm_seal(key, nonce, plaintext);
  if (!sealed) return fail(EngineError::ai("encrypt failed"));
  return base64_encode(nonce + *sealed);
}

Result<std::string> decrypt_vault_secret(std::string_view key, std::string_view stored) {
  auto decoded = base64_decode(trim_unicode(stored));
  if (!decoded) return fail(EngineError::ai(fmt::format("bad secret encoding: {}", decoded.error().message())));
  if (decoded->size() <= crypto::kGcmNonceBytes) return fail(EngineError::ai("secret too short"));
  std::string_view bytes = *decoded;
  auto plaintext = decoded->size() < kStoredOverhead
                       ? std::nullopt
                       : crypto::aes256gcm_open(key, bytes.substr(0, crypto::kGcmNonceBytes),
                                                bytes.substr(crypto::kGcmNonceBytes));
  if (!plaintext) return fail(EngineError::ai("decrypt failed (wrong key or tampered secret)"));
  if (!is_valid_utf8(*plaintext)) {
    crypto::wipe_string(*plaintext);
    return fail(EngineError::ai("secret is not valid UTF-8"));
  }
  return std::move(*plaintext);
}

}  // namespace corvane::secrets
