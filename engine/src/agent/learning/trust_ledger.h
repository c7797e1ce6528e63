#pragma once
// The trust ledger: per workspace and kind of event, how often the agent earned trust there,
// kept in `trust_ledger.json` in the memory directory as one compact JSON object of counts
// keyed "{fingerprint}:{kind}". It only accumulates; nothing reads it back to decide. Nothing
// here reports an error; see memory_file.h for how the file is written. Safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::agent::learning {

std::filesystem::path trust_ledger_path();

// The first 6 bytes of the SHA-256 of the path's text (invalid UTF-8 replaced by U+FFFD first)
// as 12 lower-case hex digits.
std::string workspace_fingerprint(std::string_view workspace);

// Raises the count under "{fingerprint}:{kind}" by one, saturating at the largest unsigned
// 64-bit value.
void record_trust_event(std::string_view workspace, std::string_view kind);

}  // namespace corvane::agent::learning
