/*
 * Caps glibc's arenas by processor count unless the environment already sets a cap, and returns
 * freed pages on request.
 */
#include "platform/heap.h"

#include <algorithm>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/seams.h"

namespace corvane::platform {

std::optional<unsigned> heap_arena_cap(const char* arena_max_variable, const char* tunables_variable,
                                       unsigned processors) {
  if (arena_max_variable != nullptr) return std::nullopt;
  // A substring search, so the setting is found anywhere among other tunables, whatever its value.
  if (tunables_variable != nullptr && std::string_view(tunables_variable).find("glibc.malloc.arena_max=") !=
                                          std::string_view::npos) {
    return std::nullopt;
  }
  // A count of 0 becomes 1, because mallopt takes an arena maximum of 0 as no fixed cap.
  return std::max(processors, 1u);
}

void limit_heap_arenas() {
#if defined(__GLIBC__)
  const std::optional<std::string> arena_max = env_get("MALLOC_ARENA_MAX");
  const std::optional<std::string> tunables = env_get("GLIBC_TUNABLES");
  if (auto cap = heap_arena_cap(arena_max ? arena_max->c_str() : nullptr, tunables ? tunables->c_str() : nullptr,
                                cpu_count())) {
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
