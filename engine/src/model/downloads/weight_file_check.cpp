/*
 * Recognises weight files by name and checks a downloaded one in a fixed order: its first bytes,
 * the GGUF header for a path ending in ".gguf", then the declared digest.
 * `verify_downloaded_weight` returns the text of the first failure and leaves the file's fate to
 * its caller.
 */
#include "model/downloads/weight_file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "model/downloads/file_digest.h"
#include "model/gguf_header.h"
#include "platform/safe_open.h"

namespace corvane::model {
namespace {

constexpr std::size_t kSniffBytes = 64;

bool is_ascii_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An HTML page or a JSON error object where the weight should be.
bool looks_like_error_page(std::string_view head) {
  while (!head.empty() && is_ascii_white_space(head.front())) head.remove_prefix(1);
  // An empty head means an empty file or nothing but white space in the bytes sniffed.
  return head.empty() || head.starts_with('<') || head.starts_with("{\"error");
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

bool is_weight_file_name(std::string_view path) {
  const std::string lower = to_lower_ascii(path);
  return lower.ends_with(".onnx") || lower.ends_with(".gguf") || lower.ends_with(".safetensors") ||
         lower.ends_with(".engine");
}

bool is_onnx_external_data(std::string_view path) {
  const std::string lower = to_lower_ascii(path);
  // "model.onnx_data" and "model.onnx.data" match, "weights.data" does not. No such name passes
  // `is_weight_file_name`, which wants other endings.
  return lower.find(".onnx") != std::string::npos && (lower.ends_with("_data") || lower.ends_with(".data"));
}

std::optional<std::string> verify_downloaded_weight(const published_config::ModelSource& source,
                                                    const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fmt::format("read {}: {}", path.string(), errno_text(errno));
  std::array<char, kSniffBytes> head{};
  ssize_t got = -1;
  // A signal can interrupt the read before any byte arrives; that is retried, not reported.
  do {
    got = ::read(file.get(), head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fmt::format("read {}: {}", path.string(), errno_text(errno));
  // Only the `got` bytes count: `head` is zero-filled, and zeros are not white space, so the full
  // array would make an empty file look like content.
  if (looks_like_error_page(std::string_view(head.data(), static_cast<std::size_t>(got)))) {
    return fmt::format(
        "downloaded '{}' is not a model weight (the server returned an error page) \xe2\x80\x94 check the repo/file ref",
        source.ref);
  }
  if (to_lower_ascii(path.filename().string()).ends_with(".gguf")) {
    if (auto fault = gguf_header_fault(path)) {
      return fmt::format("downloaded '{}' is not a readable GGUF file: {}", source.ref, *fault);
    }
  }
  // A source without a digest skips this step, so its file passes on the checks above alone.
  if (source.digest && !verify_model_file(source, path)) {
    return fmt::format("downloaded '{}' failed its digest check ({})", source.ref, *source.digest);
  }
  return std::nullopt;
}

}  // namespace corvane::model
