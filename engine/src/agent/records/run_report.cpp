/*
 * Produces the closing texts of a run and keeps a Markdown history of runs in the workspace.
 * build_responder_brief writes instructions for a model that will answer the user, while
 * direct_report words the answer itself for when the summariser is unavailable. list_workdir_tree
 * collects indented lines describing a directory. render_run_report turns a RunReport into
 * Markdown, and save_run_report puts such a text above the earlier ones in the report file. Apart
 * from the listing and the saving, the functions work on their arguments or the clock and touch no
 * files.
 */
#include "agent/records/run_report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "agent/action_facts.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "skills/workspace_listing.h"
#include "tools/dir_entries.h"

namespace corvane::agent::records {
namespace {

constexpr std::uint32_t kListingDepth = 3;
constexpr std::size_t kListingLines = 200;
constexpr std::size_t kErrorLineChars = 120;
constexpr std::string_view kReportFile = "corvane.md";
constexpr std::string_view kRunReportLog = "corvane_engine::agent::run_report";

// Going through a set drops duplicates as well as sorting: "b", "a", "b" becomes "a", "b".
std::vector<std::string> distinct_sorted(std::span<const std::string> paths) {
  std::set<std::string> unique(paths.begin(), paths.end());  // std::string orders by bytes
  return {unique.begin(), unique.end()};
}

std::string join(std::span<const std::string> items, std::string_view separator) {
  return fmt::format("{}", fmt::join(items, separator));
}

// The first line of a text ("\n"-separated, a trailing "\r" removed).
std::string_view report_first_line(std::string_view text) {
  // Without a line feed, find returns npos and substr takes the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Adds a directory's entries in sorted order, each subdirectory followed directly by its own
// content two spaces further in. Starting at depth 1, three levels are listed, and the call for
// the fourth returns at once.
void list_listing(tools::DirectoryListing& listing, const std::string& prefix, std::uint32_t depth,
                  std::vector<std::string>& lines) {
  if (depth > kListingDepth || lines.size() > kListingLines) return;
  std::vector<tools::DirEntry> all = tools::collect_dir_entries(listing);
  std::vector<tools::DirEntry> entries;
  // A view into `all`, which must therefore stay alive and unchanged until the loop has finished.
  std::span<const tools::DirEntry> remaining(all);
  while (auto entry = skills::next_listed_dir_entry(remaining)) entries.push_back(std::move(*entry));
  tools::sort_dir_entries(entries);
  for (const auto& entry : entries) {
    // A name that is not UTF-8 is shown as empty, which keeps the lines valid text. The raw name
    // is still used below to open the directory.
    std::string name = is_valid_utf8(entry.name) ? entry.name : std::string();
    bool directory = tools::entry_type(listing, entry) == tools::EntryType::Directory;
    lines.push_back(prefix + name + (directory ? "/" : ""));
    if (!directory) continue;
    // A subdirectory that cannot be opened keeps its own line and simply gets no children.
    if (auto child = tools::DirectoryListing::open_child(listing, entry.name)) {
      list_listing(*child, prefix + "  ", depth + 1, lines);
    }
  }
}

// Holds an exclusive lock on the workspace directory for one read-modify-write of the report
// file; released when the descriptor closes.
class WorkspaceLock {
 public:
  // Locking the directory works even before the report file exists. O_CLOEXEC matters for the lock
  // itself: flock belongs to the open file, so a program started meanwhile that inherited the
  // descriptor could keep the lock after this object is gone.
  explicit WorkspaceLock(const std::filesystem::path& workspace)
      : fd_(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    // Blocks until other holders let go. A signal can interrupt the wait, and only that case is
    // tried again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        // Marks the descriptor as gone, so the destructor does not close a number that may by then
        // belong to another file.
        fd_ = -1;
        return;
      }
    }
  }
  ~WorkspaceLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and the first close would release the lock under
  // the other owner.
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// The cases are tested from worst to best and the first match returns, so their order decides what
// the user hears. With no files, failed actions and a required source file, the first brief wins
// over the second.
std::string build_responder_brief(std::span<const std::string> files_written, std::uint32_t failed_actions,
                                  std::string_view listing, const std::optional<ReportVerification>& verification,
                                  bool require_source_files) {
  if (files_written.empty() && failed_actions > 0) {
    return fmt::format(
        "This turn FAILED — {} action(s) were attempted and none worked; nothing was created or changed. Reply to "
        "the user in 1-2 short, natural sentences, like a teammate giving a quick heads-up: say plainly that it "
        "didn't work and, if you can tell, why. Do NOT claim anything was built or can be run. No code, no JSON, no "
        "file lists, no error dumps, no headings — just talk to them like a person.",
        failed_actions);
  }
  if (require_source_files && !has_source_file(files_written)) {
    return "This turn did NOT build a working project — no actual source file was written (only a folder / config, "
           "or nothing landed). Reply to the user in 1-2 short, natural sentences: say plainly that the program was "
           "NOT created and they should try again. Do NOT describe any code or files and do NOT give run or usage "
           "instructions — none of it exists. No code, no JSON, no headings.";
  }
  // The summary goes into the brief word for word, so the model can say what is broken.
  if (verification && verification->failing) {
    return fmt::format(
        "The files were written but the code does NOT pass verification yet: {} Reply to the user in 1-2 short, "
        "natural sentences, like a teammate: say plainly that it is not working yet and what is broken. Do NOT give "
        "run or usage instructions and do NOT claim it works. No code, no JSON, no headings.",
        verification->summary);
  }
  // Reached with an empty list only when no action failed, hence the wording about commands. This
  // list keeps the given order and repeats, while the one below is sorted and distinct.
  std::string written = files_written.empty() ? std::string("(ran commands)") : join(files_written, ", ");
  std::string files_part;
  // The directory listing is only a substitute for when no written files are known; otherwise the
  // model sees just the files of this turn and is not led to describe older ones.
  if (!files_written.empty()) {
    files_part = fmt::format(
        "\n\nThe files YOU created/updated this turn (describe ONLY these — do not invent paths or folders, and do "
        "not describe other files in the directory):\n{}",
        join(distinct_sorted(files_written), "\n"));
  } else if (!trim_unicode(listing).empty()) {
    files_part = fmt::format("\n\nThe working directory now contains:\n{}", listing);
  }
  // By now a failure count above zero means that some files were written too, so this asks for a
  // remark beside the success.
  std::string failed_part =
      failed_actions > 0
          ? fmt::format(" ({} action(s) failed — mention what didn't work; don't overstate it.)", failed_actions)
          : std::string();
  std::string verify_part = verification && !verification->summary.empty()
                                ? fmt::format(" VERIFICATION (state this honestly in your reply): {}",
                                              verification->summary)
                                : std::string();
  return fmt::format(
      "Done. Files created/updated: {}.{}{}{}\n\nReply to the user in 2-3 short, natural sentences, like a helpful "
      "teammate: what you built and how to run it. Summarise at a high level — do NOT list every file. No code, no "
      "JSON, no file dumps, no step-by-step lists, no headings — just a crisp, human summary.",
      written, files_part, failed_part, verify_part);
}

// Builds its sentences from the same facts as the brief, without a model. The error text is used
// only in the closing note that explains why the reply is a plain report.
std::string direct_report(std::span<const std::string> files_written, std::uint32_t failed_actions,
                          const std::optional<ReportVerification>& verification, bool require_source_files,
                          std::string_view error_text) {
  std::string out;
  if (!files_written.empty()) {
    std::vector<std::string> distinct = distinct_sorted(files_written);
    // The count is taken after duplicates are removed, so a file written twice counts once:
    // "Created or updated 2 file(s): a.py, b.py."
    out += fmt::format("Created or updated {} file(s): {}.", distinct.size(), join(distinct, ", "));
    if (require_source_files && !has_source_file(files_written)) {
      out += " Note: only a folder or config landed — the program itself wasn't written, so please try again.";
    }
    if (failed_actions > 0) out += fmt::format(" {} action(s) failed.", failed_actions);
  } else if (require_source_files) {
    out += "I couldn't complete this — no files were created";
    if (failed_actions > 0) out += fmt::format(" and {} action(s) failed", failed_actions);
    out += ". Please try again.";
  } else {
    out += "Done — no files were changed this turn.";
  }
  if (verification && !verification->failing && !verification->summary.empty()) {
    out += fmt::format(" Verification: {}", verification->summary);
  }
  std::string_view line = trim_unicode(report_first_line(error_text));
  // The prefix is exactly 10 characters long. It goes before the cut to 120, so the whole
  // allowance is left for the message itself.
  if (line.starts_with("AI error: ")) line.remove_prefix(10);
  out += fmt::format("\n\n_(The summariser was unavailable — {} — so this is a direct report of the result.)_",
                     take_chars(line, kErrorLineChars));
  return out;
}

// Appends to `lines` and keeps what is already there. The limits are tested before the directory
// is opened, and a directory that cannot be opened adds nothing.
void list_workdir_tree(const std::filesystem::path& directory, const std::string& prefix, std::uint32_t depth,
                       std::vector<std::string>& lines) {
  if (depth > kListingDepth || lines.size() > kListingLines) return;
  auto listing = tools::DirectoryListing::open(directory.string());
  if (!listing) return;
  list_listing(*listing, prefix, depth, lines);
}

std::string render_run_report(const RunReport& report) {
  std::string out = fmt::format("# Corvane run — {} ({} mode)\n\n## Prompt\n\n", report.timestamp, report.mode);
  std::string_view prompt = trim_unicode(report.prompt);
  if (!prompt.empty()) {
    // Quoting line by line keeps the whole prompt inside the block, so a prompt line such as "#
    // Title" does not become a section of the report.
    for (std::string_view line : split_lines(prompt)) out += fmt::format("> {}\n", line);
  }
  out += "\n";
  // A plan that is missing or only white space leaves out the heading as well.
  if (report.plan && !trim_unicode(*report.plan).empty()) {
    out += fmt::format("## Plan\n\n{}\n\n", trim_unicode(*report.plan));
  }
  out += "## Execution\n\n";
  if (report.actions.empty()) {
    out += "_(no tool actions)_\n\n";
  } else {
    for (const auto& action : report.actions) out += fmt::format("- `{}`\n", trim_unicode(action));
    out += "\n";
  }
  out += fmt::format("## Result / how to run\n\n{}\n", trim_unicode(report.result));
  return out;
}

// Gives local time to the minute. The format makes 16 characters for a four-digit year, well
// within the buffer, and strftime's count leaves out the closing zero byte.
std::string run_report_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[32];
  std::size_t size = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return std::string(buffer, size);
}

// Puts the new report on top of the old text, newest first. If the old file cannot be read or is
// not UTF-8, it returns an error before writing, so the existing content stays as it was.
Result<void> save_run_report(const std::filesystem::path& workspace, std::string_view report) {
  std::filesystem::path path = workspace / kReportFile;
  // Taken before the read and kept until the function returns, after the write. Otherwise two runs
  // could read the same old text, and the later write would drop the other's report.
  WorkspaceLock lock(workspace);
  auto earlier = platform::read_file_if_exists(path);
  if (!earlier) return fail(earlier.error());
  // A missing file counts as empty text, so the first run needs no special case.
  std::string old = earlier->value_or(std::string());
  if (!is_valid_utf8(old)) {
    std::string message = fmt::format("{} is not UTF-8 text; left unchanged, run report not saved", path.string());
    log_warn(kRunReportLog, message);
    return fail(EngineError::io(std::move(message)));
  }
  std::string content(trim_end_unicode(report));
  // An old file holding only white space is treated as empty, so no separator is left hanging
  // below the report.
  if (!trim_unicode(old).empty()) {
    // The blank line before the dashes is needed: directly under a line of text, Markdown would
    // read them as a heading underline and not as a rule.
    content += "\n\n---\n\n";
    // Trimming the end here and adding one line feed below stops blank lines from piling up as
    // runs are added.
    content += trim_end_unicode(old);
  }
  content += "\n";
  return platform::write_file_atomic(path, content);
}

}  // namespace corvane::agent::records
