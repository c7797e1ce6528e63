#include "link/turn_attachments.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/safe_open.h"

namespace corvane::link {
namespace {

bool allowed_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The attachments directory, created when missing, opened without following a link.
std::optional<platform::UniqueFd> open_attachment_dir(const std::filesystem::path& project_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(project_dir, ignored);
  std::filesystem::path dir = project_dir / "attachments";
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
  auto fd = platform::open_directory_nofollow(dir);
  if (!fd) return std::nullopt;
  return std::move(*fd);
}

// Replaces `name` whole and never through a link of that name. The temporary name is short and
// hidden, so a name up to the file-name limit (255 bytes) can be stored; no cleaned attachment
// name begins with ".".
bool write_attachment(int dir_fd, const std::string& name, std::string_view data) {
  return platform::replace_file_at(dir_fd, name, data, {.temporary = platform::TemporaryName::Hidden}).has_value();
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
  std::optional<platform::UniqueFd> dir = open_attachment_dir(project_dir);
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
