#include "tools/path_confinement.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/unicode_text.h"

namespace corvane::tools {
namespace {

// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinks = 40;

std::vector<std::string_view> components(std::string_view path) { return platform::path_components(path); }

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  return target;
}

void drop_last_component(std::string& path) {
  const size_t slash = path.rfind('/');
  path.resize(slash == std::string::npos ? 0 : slash);
}

// Where opening `path` (absolute) would land, resolved one component at a time as the kernel
// does: links are followed (their targets taken relative to the link's folder), ".." goes to
// the real parent. A component that does not exist is kept as written, standing for the plain
// folder or file a tool would create there; after it nothing exists until a ".." climbs back.
// None when more links are met than the kernel would follow or a link cannot be read.
std::optional<std::string> resolve_for_open(std::string_view path) {
  std::vector<std::string> pending;
  for (std::string_view name : components(path)) pending.emplace_back(name);
  std::reverse(pending.begin(), pending.end());
  std::string current;  // absolute, without a trailing slash; empty stands for "/"
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      drop_last_component(current);
      continue;
    }
    std::string next = current + "/" + name;
    struct stat info {};
    if (::lstat(next.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      auto target = read_link(next);
      if (!target || ++links > kMaxLinks) return std::nullopt;
      if (target->starts_with('/')) current.clear();
      auto target_names = components(*target);
      for (auto it = target_names.rbegin(); it != target_names.rend(); ++it) pending.emplace_back(*it);
      continue;
    }
    current = std::move(next);
  }
  return current.empty() ? std::string("/") : current;
}

// A relative request may pass through ".." but never climb above where it started.
bool stays_below_start(std::string_view request) {
  long depth = 0;
  for (std::string_view name : components(request)) {
    if (name == ".") continue;
    if (name == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

std::string join(std::string_view directory, std::string_view request) {
  std::string out(directory);
  if (request.empty()) return out;
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += request;
  return out;
}

}  // namespace

std::string normalize_path_lexically(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view name : components(path)) {
    if (name == ".") continue;
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(name);
  }
  const bool absolute = path.starts_with('/');
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}


std::optional<std::string> contain_path_in_workspace(std::string_view working_directory, std::string_view requested) {
  // A NUL would cut the path short in every system call; bytes that are not UTF-8 would name a
  // file other than the one the model's text shows.
  if (requested.find('\0') != std::string_view::npos || !is_valid_utf8(requested)) return std::nullopt;
  if (working_directory.find('\0') != std::string_view::npos) return std::nullopt;

  std::string candidate;
  if (requested.starts_with('/')) {
    candidate = normalize_path_lexically(requested);
    if (!path_within(candidate, normalize_path_lexically(working_directory))) return std::nullopt;
  } else {
    if (!stays_below_start(requested)) return std::nullopt;
    candidate = join(working_directory, requested);
  }

  const auto real_directory = real_path(std::string(working_directory));
  if (!real_directory) return candidate;
  const auto landing =
      requested.starts_with('/') ? resolve_for_open(candidate) : resolve_for_open(join(*real_directory, requested));
  if (!landing || !path_within(*landing, *real_directory)) return std::nullopt;
  return candidate;
}

bool lands_in_protected_folder(std::string_view working_directory, std::string_view contained) {
  const auto real_directory = real_path(std::string(working_directory));
  const auto landing = resolve_for_open(contained);
  if (!real_directory || !landing) return false;
  return std::any_of(kProtectedWorkspacePaths.begin(), kProtectedWorkspacePaths.end(),
                     [&](std::string_view folder) { return path_within(*landing, join(*real_directory, folder)); });
}

std::string protected_folder_refusal(std::string_view path) {
  return fmt::format("denied: {}: {}", path, os_error_message(EROFS));
}

}  // namespace corvane::tools
