#pragma once
// Opening a shared library at run time the way the loader finds one the executable names.

#include <string>

#include "core/error.h"

namespace corvane::platform {

// Opens `name` (RTLD_NOW | RTLD_LOCAL) from the first folder of the executable's own search
// path that holds it (LD_LIBRARY_PATH, the executable's run path, the system folders), else by
// name through the loader's cache. dlopen by name alone searches the run path of the object
// that calls it, which is not the executable when a sanitizer's interceptor stands between
// them. The error is the loader's reason. The library is never closed.
Result<void*> open_shared_library(const std::string& name);

}  // namespace corvane::platform
