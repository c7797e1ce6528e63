#pragma once
// How a run that made tool calls reports its result: the brief that tells the responder model
// what the run produced (worded so the model cannot claim a success that did not happen), the
// direct report that stands in when no model can write the answer, a listing of the workspace
// for runs that wrote nothing, and the run report kept newest first in the workspace's
// `corvane.md`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::agent::records {

// What the texts need of the run's latest verification report: whether it fails (a failed
// syntax check, or a run that did not pass) and its one-line summary.
struct ReportVerification {
  bool failing = false;
  std::string summary;
};

std::string build_responder_brief(std::span<const std::string> files_written, std::uint32_t failed_actions,
                                  std::string_view listing, const std::optional<ReportVerification>& verification,
                                  bool require_source_files);

std::string direct_report(std::span<const std::string> files_written, std::uint32_t failed_actions,
                          const std::optional<ReportVerification>& verification, bool require_source_files,
                          std::string_view error_text);

// Appends the listing of `directory` (entries by name bytes, directories with "/" and their
// entries indented two more spaces) down to depth 3; stops adding directories once more than
// 200 lines are held. Unreadable directories add nothing; links are not followed.
void list_workdir_tree(const std::filesystem::path& directory, const std::string& prefix, std::uint32_t depth,
                       std::vector<std::string>& lines);

struct RunReport {
  std::string timestamp;
  std::string mode;
  std::string prompt;
  std::vector<std::string> actions;
  std::string result;
  std::optional<std::string> plan;
};

std::string render_run_report(const RunReport& report);
// The local time as "%Y-%m-%d %H:%M".
std::string run_report_timestamp();

// Puts `report` at the top of `<workspace>/corvane.md`, above the earlier reports and a "---"
// separator. The file is replaced through a temporary file and a rename, one writer at a time
// (processes included). A file that exists but is not UTF-8 text is left byte for byte as it
// is and the update is refused.
Result<void> save_run_report(const std::filesystem::path& workspace, std::string_view report);

}  // namespace corvane::agent::records
