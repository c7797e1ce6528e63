/*
 * Walks the executable's library folders as the loader reports them and opens the library by full
 * path from the first one that has it, leaving the search to dlopen only when none does.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace corvane::platform {
namespace {

// The folders the loader searches for the executable's own libraries, in its order.
std::vector<std::string> executable_search_path() {
  std::vector<std::string> folders;
  void* executable = dlopen(nullptr, RTLD_NOW);
  if (!executable) return folders;
  Dl_serinfo size{};
  // The first call only reports how much room the list needs; the second fills it and requires the
  // size and count copied into the buffer beforehand.
  if (dlinfo(executable, RTLD_DI_SERINFOSIZE, &size) != 0) return folders;
  std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                         &std::free);
  if (!info) return folders;
  info->dls_size = size.dls_size;
  info->dls_cnt = size.dls_cnt;
  if (dlinfo(executable, RTLD_DI_SERINFO, info.get()) != 0) return folders;
  for (unsigned int index = 0; index < info->dls_cnt; ++index) folders.emplace_back(info->dls_serpath[index].dls_name);
  return folders;
}

}  // namespace

Result<void*> open_shared_library(const std::string& name) {
  for (const auto& folder : executable_search_path()) {
    const std::string path = folder + "/" + name;
    if (::access(path.c_str(), F_OK) != 0) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    // A file that exists but does not load ends the search, so its own error is reported instead
    // of a later folder's.
    return fail(EngineError::internal(dlerror()));
  }
  if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  return fail(EngineError::internal(dlerror()));
}

}  // namespace corvane::platform
