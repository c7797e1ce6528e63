/*
 * Wraps the generated arrays as a map from file name to text, joining entry i of the name, byte
 * and size arrays, which must therefore run parallel.
 */
#include "pipeline/specialists/taxonomy_files.h"

#include <cstddef>

// Defined by the source that the build generates from the data files.
namespace corvane::pipeline::specialists::embedded {
// extern is needed on these const objects, which would otherwise have internal linkage.
extern const std::size_t kEmbeddedFileCount;
extern const char* const kEmbeddedFileNames[];
extern const unsigned char* const kEmbeddedFileBytes[];
extern const std::size_t kEmbeddedFileSizes[];
}  // namespace corvane::pipeline::specialists::embedded

namespace corvane::pipeline::specialists {

TaxonomyFiles embedded_taxonomy_files() {
  TaxonomyFiles files;
  for (std::size_t i = 0; i < embedded::kEmbeddedFileCount; ++i) {
    files.emplace(embedded::kEmbeddedFileNames[i],
                  std::string_view(reinterpret_cast<const char*>(embedded::kEmbeddedFileBytes[i]),
                                   embedded::kEmbeddedFileSizes[i]));
  }
  return files;
}

}  // namespace corvane::pipeline::specialists
