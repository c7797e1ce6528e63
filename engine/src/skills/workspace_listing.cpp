#include "skills/workspace_listing.h"

#include <string_view>

#include "core/unicode_text.h"

namespace corvane::skills {
namespace {

// A name that is not valid UTF-8 is listed as it is: no rule is written for such names.
bool is_listed(std::string_view name) {
  if (!is_valid_utf8(name)) return true;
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
