#include "link/turn_attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/seams.h"

namespace corvane::link {
namespace {

bool allowed_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false when the close reported a failure (data may not have reached the file).
  bool close() {
    int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The attachments directory, created when missing, opened without following a link.
std::optional<Fd> open_attachment_dir(const std::filesystem::path& project_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(project_dir, ignored);
  std::filesystem::path dir = project_dir / "attachments";
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Writes `data` to a fresh temporary file in the directory and renames it over `name`. The
// rename replaces a link of that name rather than writing through it. The temporary name is
// short and of its own, so a name of up to the file-name limit (255 bytes) can be stored; it
// begins with ".", which no cleaned attachment name does.
bool write_attachment(int dir_fd, const std::string& name, std::string_view data) {
  std::string temp = fmt::format(".attachment.{}.tmp", base64_encode(random_bytes(9), Base64Alphabet::UrlSafeNoPad));
  Fd file(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return false;
  bool ok = write_all(file.get(), data);
  ok = file.close() && ok;
  if (ok) ok = ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) == 0;
  if (!ok) ::unlinkat(dir_fd, temp.c_str(), 0);
  return ok;
}

}  // namespace

std::string attachment_file_name(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string cleaned;
  for (char c : name) {
    if (allowed_name_char(c)) cleaned.push_back(c);
  }
  auto first = cleaned.find_first_not_of('.');
  if (first == std::string::npos) return {};
  auto last = cleaned.find_last_not_of('.');
  return cleaned.substr(first, last - first + 1);
}

std::vector<std::string> write_turn_attachments(const std::filesystem::path& project_dir,
                                                const std::vector<Attachment>& attachments,
                                                const AttachmentLimits& limits) {
  std::vector<std::string> entries;
  if (attachments.empty()) return entries;
  // A directory that cannot be used makes every write below fail, as if each had failed.
  std::optional<Fd> dir = open_attachment_dir(project_dir);
  std::uint64_t total = 0;
  for (const auto& attachment : attachments) {
    std::string name = attachment_file_name(attachment.name);
    if (name.empty()) continue;
    std::uint64_t size = attachment.data.size();
    if (size == 0 || size > limits.max_file_bytes) continue;
    total += size;
    if (total > limits.max_turn_bytes) break;
    if (!dir || !write_attachment(dir->get(), name, attachment.data)) continue;
    entries.push_back(fmt::format("attachments/{} ({}, {} bytes)", name, attachment.mime, size));
  }
  return entries;
}

std::string text_with_attachment_note(std::string text, const std::vector<std::string>& entries) {
  if (entries.empty()) return text;
  return fmt::format("{}\n\n[Attached files written to the workspace — read/reference them by path: {}]", text,
                     fmt::join(entries, "; "));
}

}  // namespace corvane::link
