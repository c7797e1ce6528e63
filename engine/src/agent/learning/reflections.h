#pragma once
// Reflections: per kind of task (its `task_signature`), the latest lesson a review asked for,
// kept in `reflections.json` in the memory directory as one compact JSON object of at most
// 256 entries of at most 400 characters each. A newer lesson replaces the older one. Nothing
// here reports an error; see memory_file.h for how the file is written. Safe from any thread.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::agent::learning {

inline constexpr std::size_t kMaxReflections = 256;
inline constexpr std::size_t kReflectionChars = 400;

std::filesystem::path reflections_path();

// Signature to lesson; a missing, unreadable or malformed file (anything but one JSON object
// of texts) gives an empty map.
std::map<std::string, std::string> load_reflections();

std::optional<std::string> recall_reflection(std::string_view task);

// Stores the trimmed lesson (its first 400 characters) under the task's signature; a blank
// lesson changes nothing. A new signature in a full file first removes one other entry.
void record_reflection(std::string_view task, std::string_view reflection);

}  // namespace corvane::agent::learning
