#pragma once
// The data files of the built-in specialists (engine/data/specialists/*.json), compiled into the
// executable byte for byte so the one binary needs nothing beside it. Read-only static data,
// safe from any thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace corvane::pipeline::specialists {

// File name ("code.json") to its text. The views point into static storage.
using TaxonomyFiles = std::map<std::string, std::string_view, std::less<>>;

// Every embedded data file.
TaxonomyFiles embedded_taxonomy_files();

}  // namespace corvane::pipeline::specialists
