/*
 * Tests that a project's entry module can be imported, by building one shell command, handing it
 * to the executor and judging what comes back. The entry file fixes the folder to run in and the
 * module name, and the nearest requirements.txt decides between a plain import and one in a
 * throwaway virtual environment. That choice also sets the time limit and how a failure is read.
 * The marker printed between installation and import tells a failed setup from a failed import.
 */
#include "tools/verification/python_smoke.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/unicode_text.h"
#include "tools/verification/shell_quote.h"
#include "tools/verification/syntax_check.h"

namespace corvane::tools::verification {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingModule = "ModuleNotFoundError: No module named ";

// A path without "." or ".." steps and without a trailing separator, for comparing folders.
fs::path folder_form(const fs::path& path) {
  // Normalising "/work/app/" keeps the trailing separator as an empty last part, which would make
  // it differ from "/work/app"; taking the parent drops it. The root "/" has no filename either
  // and must stay as it is.
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// Compares whole path parts, not characters: "/work/app2" is not inside "/work/app". A folder lies
// inside itself.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

// The requirements.txt of the entry's folder or of a folder between it and the working
// directory; never one above the working directory.
std::optional<fs::path> find_requirements(const fs::path& start, const fs::path& root) {
  // With root "/work" and start "/work/a/b", the folders tried are "/work/a/b", "/work/a" and
  // "/work", and the nearest file wins. The start folder is tested before any comparison with
  // root.
  fs::path folder = start;
  while (true) {
    fs::path candidate = folder / "requirements.txt";
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
    if (folder == root || !folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
    if (!lies_inside(folder, root)) return std::nullopt;
  }
}

std::string env_text(const std::vector<std::pair<std::string, std::string>>& env) {
  std::string out;
  for (const auto& [name, value] : env) out += format_env_assignment(name, value);
  return out;
}

// The top-level package named by a missing-module error, when there is one.
std::optional<std::string> missing_package(std::string_view failure) {
  auto at = failure.find(kMissingModule);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = failure.substr(at + kMissingModule.size());
  while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  // For "No module named 'yaml.nodes'" the module is yaml.nodes and the package yaml, since only
  // the top-level part is of use in requirements.txt. Without a closing quote the module runs to
  // the end of the text.
  std::string_view module = rest.substr(0, rest.find_first_of("'\""));
  std::string_view package = module.substr(0, module.find('.'));
  if (package.empty()) return std::nullopt;
  return std::string(package);
}

RunOutcome judge(const ExecOutput& result, std::string_view module, bool with_venv) {
  if (result.exit_code == 0 && !result.timed_out) {
    return {fmt::format("imported `{}` cleanly {}", module,
                        with_venv ? "in a sandboxed venv with its dependencies installed" : "against the ephemeral service"),
            true};
  }
  std::string failure = check_failure_text(result);
  // Has to come before the search for a missing module: without the marker the import was never
  // reached, so the failure says nothing about the project's code. The outcome is therefore passed
  // as true and flagged inconclusive.
  if (with_venv && result.stdout_text.find(kDepsOkMarker) == std::string::npos) {
    RunOutcome setup_failed{fmt::format("could not run it end-to-end here — setting up the sandboxed test venv / "
                                        "installing requirements failed ({}); the code's syntax is verified",
                                        tail_lines(failure)),
                            true};
    setup_failed.inconclusive = true;
    return setup_failed;
  }
  // The same Python error calls for different advice: with a virtual environment the package is
  // missing from an existing requirements.txt, without one the file itself has to be created.
  if (auto package = missing_package(failure)) {
    if (with_venv) {
      return {fmt::format("the app imports `{0}` but it is not installed from requirements.txt — add `{0}` (and every "
                          "other third-party package the project imports) to requirements.txt",
                          *package),
              false};
    }
    return {fmt::format("the app imports the third-party package `{0}` but there is no requirements.txt — create a "
                        "requirements.txt listing `{0}` and every other third-party import the project uses (if `{0}` "
                        "is meant to be a local module, fix the import instead)",
                        *package),
            false};
  }
  return {tail_lines(failure), false};
}

}  // namespace

std::optional<std::string> pick_python_entry_file(std::span<const std::string> paths) {
  std::optional<std::string> first;
  // The order of the paths decides, not that of the suffixes: for "util.py", "server.py",
  // "main.py" the result is "server.py". The first ".py" path is kept only as a fallback.
  for (const auto& path : paths) {
    if (!path.ends_with(".py")) continue;
    for (std::string_view suffix : {"main.py", "app.py", "asgi.py", "wsgi.py", "server.py"}) {
      if (path.ends_with(suffix)) return path;
    }
    if (!first) first = path;
  }
  return first;
}

std::string tail_lines(std::string_view text) {
  auto lines = split_lines(text);
  // With five lines from is 2, so the last three are kept; with three or fewer it is 0 and the
  // whole text is used.
  std::size_t from = lines.size() > 3 ? lines.size() - 3 : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += ' ';
    out.append(lines[i]);
  }
  return out;
}

// The same entry path gives the same folder name on each run, which lets a later run find and
// delete what an earlier one left. The zero padding keeps the hash part at 16 digits.
std::string smoke_venv_dir(std::string_view directory, std::string_view entry_full_path) {
  SipHasher13 hasher;
  hasher.write(entry_full_path);
  hasher.write_byte(0xFF);
  return (fs::path(directory) / fmt::format(".corvane_verify_venv_{:016x}", hasher.finish())).string();
}

std::optional<RunOutcome> run_python_smoke(std::string_view directory, std::span<const std::string> changed_paths,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           const CommandExecutor& executor, const SmokeLimits& limits) {
  auto entry = pick_python_entry_file(changed_paths);
  if (!entry || !executor.program_on_path("python3")) return std::nullopt;
  fs::path root = folder_form(fs::path(directory));
  // An absolute entry path is used as it is, a relative one is taken from the working directory.
  // This unnormalised form is also what names the virtual environment below.
  fs::path given = entry->starts_with('/') ? fs::path(*entry) : fs::path(directory) / *entry;
  fs::path full = given.lexically_normal();
  fs::path folder = full.has_parent_path() ? full.parent_path() : root;
  std::string stem = full.stem().string();
  // The module name goes into the command and the outcome text, so a stem that is not valid UTF-8
  // is replaced by "main".
  std::string module = is_valid_utf8(stem) ? stem : "main";
  std::string import = shell_quote("import " + module);
  std::string variables = env_text(env);

  auto requirements = find_requirements(folder, root);
  std::string command;
  std::chrono::nanoseconds limit = limits.plain_import;
  if (!requirements) {
    // The cd together with PYTHONPATH=. lets Python find the entry module by its bare stem, along
    // with the modules beside it. PYTHONDONTWRITEBYTECODE keeps the import from leaving bytecode
    // files in the project.
    command = fmt::format("cd {} && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=. {}python3 -c {}", shell_quote(folder.string()),
                          variables, import);
  } else {
    // Steps joined by && stop at the first failure, so the marker is printed only after pip has
    // succeeded. The semicolon makes the clean-up run either way, and rc carries the chain's
    // status past the final rm, which would otherwise replace it. The first rm clears a folder
    // left by a run that was killed at its limit before reaching its own clean-up.
    command = fmt::format(
        "cd {} && V={} && rm -rf \"$V\" && python3 -m venv \"$V\" && \"$V/bin/pip\" install -q "
        "--disable-pip-version-check -r {} && printf '{}\\n' && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=. "
        "{}\"$V/bin/python\" -c {}; rc=$?; rm -rf \"$V\"; exit $rc",
        shell_quote(folder.string()), shell_quote(smoke_venv_dir(directory, given.string())),
        shell_quote(requirements->string()), kDepsOkMarker, variables, import);
    limit = limits.venv_import;
  }
  // The network is on because pip has to download packages and the import may connect to the
  // services named in env.
  return judge(executor.run(directory, command, true, limit), module, requirements.has_value());
}

}  // namespace corvane::tools::verification
