/*
 * Hashes files with BLAKE3 or SHA-256 and decides whether a model file is what its source
 * declares. Both hashes read through `for_each_block`, so memory use stays at one block whatever
 * the file's size. The BLAKE3 text identifies stored bytes, while declarations are compared as
 * SHA-256 only.
 */
#include "model/downloads/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/unicode_text.h"
#include "model/gguf_header.h"
#include "model/store_layout.h"

namespace corvane::model {
namespace {

constexpr size_t kBlockBytes = 1024 * 1024;
constexpr std::string_view kSha256Prefix = "sha256:";

// Closes the descriptor on each way out of the read loop, including an exception from `consume`.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Feeds the file to `consume` block by block; the errno of the failing open or read, else 0.
int for_each_block(const std::filesystem::path& path, const std::function<void(std::string_view)>& consume) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  FdCloser closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  while (true) {
    ssize_t got = ::read(fd, block.get(), kBlockBytes);
    // A signal interrupted the read before any byte arrived, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    // The value is copied before `closer` runs, so the close cannot overwrite it.
    if (got < 0) return errno;
    if (got == 0) return 0;
    // The view is valid only during the call: the next read reuses the block.
    consume(std::string_view(block.get(), static_cast<size_t>(got)));
  }
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

}  // namespace

Result<void> add_file_to_digest(const std::filesystem::path& path, Blake3Hasher& hasher) {
  // After a failure midway the hasher already holds the earlier blocks, so its state must not be
  // finished into a digest.
  if (int error = for_each_block(path, [&](std::string_view bytes) { hasher.write(bytes); })) {
    return fail(EngineError::io(fmt::format("hash {}: {}", path.string(), std::system_category().message(error))));
  }
  return {};
}

std::string blake3_digest_text(Blake3Hasher& hasher) { return "b3:" + to_hex(hasher.finish()); }

Result<std::string> blake3_file_digest(const std::filesystem::path& path) {
  Blake3Hasher hasher;
  if (auto added = add_file_to_digest(path, hasher); !added) return fail(added.error());
  return blake3_digest_text(hasher);
}

Result<std::string> sha256_file_digest(const std::filesystem::path& path) {
  // Streamed, unlike reading the whole weight into memory: the answer is the same.
  Sha256Hasher hasher;
  if (int error = for_each_block(path, [&](std::string_view bytes) { hasher.write(bytes); })) {
    return fail(EngineError::io(fmt::format("hash {}: {}", path.string(), std::system_category().message(error))));
  }
  return std::string(kSha256Prefix) + to_hex(hasher.finish());
}

// The prefix must match exactly, but the hex may differ in case and the declared part may have
// spaces around it: "sha256: AB12 " matches "sha256:ab12".
bool declared_digest_matches(std::string_view declared, std::string_view computed) {
  if (!declared.starts_with(kSha256Prefix) || !computed.starts_with(kSha256Prefix)) return false;
  return equal_ignoring_ascii_case(trim_unicode(declared.substr(kSha256Prefix.size())),
                                   computed.substr(kSha256Prefix.size()));
}

std::optional<std::string> model_file_fault(const published_config::ModelSource& source,
                                            const std::filesystem::path& path) {
  // The header is looked at first, so a file that is not GGUF is refused without hashing all of
  // it.
  if (source.kind == published_config::ModelArtifactKind::Gguf) {
    if (auto fault = gguf_header_fault(path)) return fault;
  }
  if (!source.digest) return std::nullopt;
  const auto mismatch = [&] { return fmt::format("its SHA-256 is not the declared {}", *source.digest); };
  // A declaration in another form, such as "b3:…", counts as a mismatch, not as undeclared, and
  // the file is not read for it.
  if (!source.digest->starts_with(kSha256Prefix)) return mismatch();
  auto computed = sha256_file_digest(path);
  if (!computed) return fmt::format("it cannot be hashed ({})", computed.error().message());
  if (!declared_digest_matches(*source.digest, *computed)) return mismatch();
  return std::nullopt;
}

// Also false when the file cannot be hashed; callers that need the reason use `model_file_fault`.
bool verify_model_file(const published_config::ModelSource& source, const std::filesystem::path& path) {
  return !model_file_fault(source, path);
}

}  // namespace corvane::model
