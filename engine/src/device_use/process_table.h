#pragma once
// The process table as the portable driver lists it: one entry per numeric entry of the
// proc file system, with the short command name, the command line and the entry's time.
// Blocking file-system reads; no state.

#include <filesystem>
#include <vector>

#include "core/error.h"
#include "device_use/cua_driver.h"

namespace corvane::device_use {

// The processes under `proc_root` ("/proc"; tests pass a planted tree), by process id.
// Names that are not unsigned 32-bit decimal numbers ("self") are skipped. `name` is the
// trimmed comm file, or "pid-{id}" when that is unreadable, not UTF-8 or empty; `cmdline` the
// cmdline file with NULs as spaces, trimmed, none when the file is empty or unreadable;
// `started` the entry's modification time in whole seconds, none before 1970. Io errors: "read
// {root}: {system text}" when the root cannot be opened, "{root} entry: {system text}" when
// reading it fails part way.
Result<std::vector<ProcessInfo>> list_processes_under(const std::filesystem::path& proc_root);

}  // namespace corvane::device_use
