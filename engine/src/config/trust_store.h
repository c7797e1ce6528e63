#pragma once
// The directories the user has marked as trusted, kept in "trust.json" in the engine home.
// A workspace inside a trusted directory may auto-start its project's MCP servers, run the
// shell tool and open as trusted in the local model daemon. There is no lock: every caller
// loads its own `TrustStore` (a copy of what was parsed last, while the file's stamp is
// unchanged), and a save replaces the whole file with that copy (the last save wins). The
// replacement is atomic, so a reader never sees half a file.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::config {

struct TrustStore {
  // Canonical absolute paths when the directory existed when added, else as given; in the
  // order they were added.
  std::vector<std::string> dirs;
  // The project MCP servers each workspace held when it was trusted: the workspace's
  // canonical path, then each server's name and the digest of its entry. A project server
  // starts only while its entry is the one recorded here ("mcpServers" in the file, written
  // only when one is recorded).
  std::map<std::string, std::map<std::string, std::string>> project_mcp_servers;
  bool operator==(const TrustStore&) const = default;
};

// Reads "trust.json"; a missing, unreadable or malformed file gives an empty store, silently.
TrustStore load_trust_store();

// Creates the engine home when needed and replaces "trust.json". A file that exists but does
// not hold a trust list is first renamed aside to "trust.json.corrupt" (or a numbered
// "trust.json.N.corrupt" when that name is taken), so a hand-edited file with a typo is not
// lost. The Io error's message is the failing step's text, ending in the system's "(os error N)".
Result<void> save_trust_store(const TrustStore& store);

// True when `path` is a trusted directory or lies inside one, comparing canonical forms
// component by component (a sibling "bc" is not inside "b").
bool is_path_trusted(const TrustStore& store, std::string_view path);

// Adds the canonical form of `path`, dropping entries it contains; false when it was already
// trusted. The caller saves the store afterwards.
bool add_trusted_dir(TrustStore& store, std::string_view path);

// The canonical form of a path as the store keeps it (links, "." and ".." resolved; as given
// when it cannot be resolved).
std::string trust_store_path(std::string_view path);

// The exact bytes `save_trust_store` writes: two-space indented JSON, no trailing newline.
std::string render_trust_store(const TrustStore& store);

}  // namespace corvane::config
