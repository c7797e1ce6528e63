#include "support/fake_bwrap.h"

#include <sys/stat.h>

#include <cstdlib>

namespace corvane::testing {

FakeBwrap::FakeBwrap() : dir_(base_ / "bin"), log_(base_ / "calls.log") {
  // Each argument ends with a NUL; a lone \x01 argument ends a call.
  write_text(dir_ / "bwrap",
             "#!/bin/bash\n"
             "{ printf '%s\\0' bwrap \"$@\"; printf '\\001\\0'; } >> '" + log_.string() + "'\n"
             "dir=\n"
             "while [ $# -gt 0 ]; do\n"
             "  case \"$1\" in\n"
             "    --ro-bind|--bind|--ro-bind-try) shift 3 ;;\n"
             "    --dev|--proc|--tmpfs|--remount-ro) shift 2 ;;\n"
             "    --chdir) dir=\"$2\"; shift 2 ;;\n"
             "    --*) shift ;;\n"
             "    *) break ;;\n"
             "  esac\n"
             "done\n"
             "if [ -n \"$dir\" ]; then cd \"$dir\" || exit 1; fi\n"
             "exec \"$@\"\n");
  ::chmod((dir_ / "bwrap").c_str(), 0755);
}

std::string FakeBwrap::path_with_fake_first() const {
  const char* current = std::getenv("PATH");
  return dir_.string() + ":" + (current != nullptr ? current : "/usr/bin:/bin");
}

std::vector<std::vector<std::string>> FakeBwrap::calls() const {
  std::vector<std::vector<std::string>> calls;
  if (!std::filesystem::exists(log_)) return calls;
  std::string log = read_text(log_);
  std::vector<std::string> current;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\0', start);
    if (end == std::string::npos) break;
    std::string arg = log.substr(start, end - start);
    start = end + 1;
    if (arg == "\x01") {
      calls.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(std::move(arg));
    }
  }
  return calls;
}

}  // namespace corvane::testing
