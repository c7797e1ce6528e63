#pragma once
// Research seeds: the documentation sites a research crawl may start from. Sixteen are built
// in; an operator adds more in "seeds.toml" beside the web index. A query picks seeds by the
// words they share, which `research_query_terms` finds. Pure functions apart from the file read;
// safe from any thread.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::research {

struct Seed {
  std::string id;  // also the source label of every page crawled from the seed
  std::string title;
  std::vector<std::string> start_urls;
  std::vector<std::string> allow_hosts;
  std::vector<std::string> keywords;
  std::uint64_t max_depth = 2;
  std::uint64_t max_pages = 24;

  bool operator==(const Seed&) const = default;
};

// "seeds.toml" in the web directory.
std::filesystem::path seeds_file_path();

// The sixteen built-in documentation seeds, in their fixed order.
std::vector<Seed> builtin_research_seeds();

// The seeds of a "seeds.toml" text: a "seed" array whose elements are tables (keys id, title,
// start_urls, allow_hosts, keywords, max_depth, max_pages; others ignored) or arrays of the
// values in that order (the last three may be left off). The first fault fails the whole text
// with Validation "seeds.toml: {what}", e.g. "seeds.toml: seed 1: missing field `allow_hosts`".
Result<std::vector<Seed>> parse_seeds_file(std::string_view text);

// The built-in seeds followed by those of "seeds.toml" in file order. A file that cannot be read
// or is not UTF-8 adds nothing, silently; one that does not parse adds nothing and logs the
// warning "ignoring {path}: {error display}". Never fails.
std::vector<Seed> load_research_seeds();

// The search terms of a text: ASCII letters lower-cased; words are runs of Unicode letters and
// digits, "#" and "+"; words under 2 bytes and the 27 stop words dropped; each word once.
std::set<std::string> research_query_terms(std::string_view text);

}  // namespace corvane::research
