#include "skills/workspace_listing.h"

#include <string_view>

namespace corvane::skills {
namespace {

bool is_listed(std::string_view name) {
  if (name == "__pycache__" || name == "node_modules") return false;
  if (name.starts_with('.')) return name == ".env" || name == ".env.example";
  return true;
}

}  // namespace

std::optional<tools::DirEntry> next_listed_dir_entry(std::span<const tools::DirEntry>& remaining) {
  while (!remaining.empty()) {
    const tools::DirEntry& entry = remaining.front();
    remaining = remaining.subspan(1);
    if (is_listed(entry.name)) return entry;
  }
  return std::nullopt;
}

}  // namespace corvane::skills
