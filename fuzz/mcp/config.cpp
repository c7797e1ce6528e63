// A `.mcp.json` and an OAuth token file as someone wrote them: the input, split at the first
// NUL byte, becomes the two files of a scratch directory, which the readers then load.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "mcp/mcp_server_config.h"

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-mcp-config-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

void write_private(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  ::chmod(path.c_str(), 0600);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::mcp;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  write_private(scratch() / ".mcp.json", input.substr(0, split));
  write_private(scratch() / "srv.json", split == std::string_view::npos ? "" : input.substr(split + 1));
  for (const auto& entry : load_mcp_json_servers(scratch(), scratch())) {
    (void)mcp_server_config_from_entry(entry, scratch());
  }
  (void)load_mcp_oauth_token(scratch(), "srv");
  return 0;
}
