#include "platform/heap.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/seams.h"

namespace corvane::platform {

std::optional<unsigned> heap_arena_cap(const char* arena_max_variable, const char* tunables_variable,
                                       unsigned processors) {
  if (arena_max_variable != nullptr) return std::nullopt;
  if (tunables_variable != nullptr && std::string_view(tunables_variable).find("glibc.malloc.arena_max=") !=
                                          std::string_view::npos) {
    return std::nullopt;
  }
  return std::max(processors, 1u);
}

void limit_heap_arenas() {
#if defined(__GLIBC__)
  if (auto cap = heap_arena_cap(std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES"), cpu_count())) {
    mallopt(M_ARENA_MAX, static_cast<int>(*cap));
  }
#endif
}

void release_free_heap_pages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace corvane::platform
