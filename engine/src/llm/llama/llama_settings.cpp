#include "llm/llama/llama_settings.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/seams.h"

namespace corvane::llm::llama {
namespace {

constexpr std::uint64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::optional<std::uint64_t> env_number(std::string_view name, std::uint64_t max) {
  auto value = env_get(name);
  if (!value) return std::nullopt;
  return parse_setting_number(*value, max);
}

}  // namespace

std::optional<std::uint64_t> parse_setting_number(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t max_loaded_models() {
  auto value = env_number("CORVANE_MAX_LOADED_MODELS", std::numeric_limits<std::uint64_t>::max());
  return value && *value > 0 ? *value : 3;
}

std::optional<std::int32_t> gpu_layers() {
  auto value = env_number("CORVANE_GPU_LAYERS", kU32Max);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::int32_t>(std::min(*value, kI32Max));
}

std::int32_t llama_threads() {
  if (auto value = env_number("CORVANE_THREADS", kU32Max)) return static_cast<std::int32_t>(std::min(*value, kI32Max));
  return static_cast<std::int32_t>(std::min<std::uint64_t>(cpu_count(), kI32Max));
}

std::uint32_t llama_ubatch() {
  auto value = env_number("CORVANE_UBATCH", kU32Max);
  return value ? static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*value, 32, 4096)) : 512;
}

std::uint32_t context_size_from_env() {
  auto value = env_var_nonblank("CORVANE_CONTEXT");
  if (!value) return 4096;
  auto number = parse_setting_number(*value, std::numeric_limits<std::uint64_t>::max());
  return number ? static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*number, 512, 1048576)) : 4096;
}

}  // namespace corvane::llm::llama
