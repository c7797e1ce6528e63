#pragma once
// The openings of the failure texts that the tool runtime and the worker road write, in one
// table. Every such text begins with one of them, as the tool writes it, and the reader of a
// result that arrived without a status (an earlier daemon, a kept outcome of an earlier
// release) reads its verdict from this same table, so a text and its reading cannot drift
// apart. Words further into a text are content and never count. Plain constants.

#include <array>
#include <string_view>

namespace corvane::failure_openings {

// A refusal: a path outside the workspace or in a protected folder, the daemon's trust gate,
// the floor or an approver saying no to a worker.
inline constexpr std::string_view kDenied = "denied: ";

inline constexpr std::string_view kUnknownTool = "unknown tool '";
inline constexpr std::string_view kReadError = "read error: ";
inline constexpr std::string_view kWriteError = "write error: ";
inline constexpr std::string_view kEditError = "edit error: ";
inline constexpr std::string_view kEditWriteError = "edit write error: ";
inline constexpr std::string_view kDeleteError = "delete error: ";
inline constexpr std::string_view kListError = "list error: ";
inline constexpr std::string_view kGrepNeedsPattern = "grep needs a ";
inline constexpr std::string_view kGrepInvalidRegex = "grep: invalid regex: ";
inline constexpr std::string_view kGlobNeedsPattern = "glob needs a ";
inline constexpr std::string_view kGlobBadPattern = "glob: bad pattern: ";
inline constexpr std::string_view kRankNeedsQuery = "rank needs a ";
inline constexpr std::string_view kRankNoTerms = "rank: the query had no searchable terms.";
inline constexpr std::string_view kSearchMatchedMany = "The SEARCH block matched ";
inline constexpr std::string_view kSearchMatchedNone = "The SEARCH block did not match ";
inline constexpr std::string_view kShellDisabled = "shell disabled \xe2\x80\x94 ";
inline constexpr std::string_view kEmptyCommand = "empty command";
inline constexpr std::string_view kShellError = "shell error: ";
inline constexpr std::string_view kNoTestCommand = "no test/build command detected";
// The worker road: a worker that failed without a message of its own, and an open circuit.
inline constexpr std::string_view kWorkerFailed = "worker failed: ";
inline constexpr std::string_view kCircuitOpen = "circuit open";

// Every failure opening but the refusal's.
inline constexpr std::array<std::string_view, 21> kFailures = {
    kUnknownTool,      kReadError,         kWriteError,       kEditError,          kEditWriteError,
    kDeleteError,      kListError,         kGrepNeedsPattern, kGrepInvalidRegex,   kGlobNeedsPattern,
    kGlobBadPattern,   kRankNeedsQuery,    kRankNoTerms,      kSearchMatchedMany,  kSearchMatchedNone,
    kShellDisabled,    kEmptyCommand,      kShellError,       kNoTestCommand,      kWorkerFailed,
    kCircuitOpen,
};

}  // namespace corvane::failure_openings
