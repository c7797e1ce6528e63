#pragma once
// The memory check made before a GGUF model loads: the weights plus 2048 bytes of KV cache
// per context token must fit into 85 % of the host's available memory. Pure functions over
// their arguments, except `mem_available_bytes`, which reads /proc/meminfo through the
// engine's seam. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::llm::llama {

// "{n} B" below 1024 bytes, else one decimal in KB, MB, GB or TB (TB keeps counting).
std::string format_memory_size(std::uint64_t bytes);

// 85 % of `available`, saturating.
std::uint64_t usable_memory(std::uint64_t available);

// None when the model fits, else the refusal text ("not enough memory: …").
std::optional<std::string> check_model_memory(std::uint64_t weights, std::uint32_t context_tokens,
                                              std::uint64_t available);

// "MemAvailable:" of /proc/meminfo in bytes; none when the line or its number is missing.
std::optional<std::uint64_t> mem_available_bytes();

}  // namespace corvane::llm::llama
