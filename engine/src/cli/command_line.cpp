#include "cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "cli/stop_signals.h"
#include "config/data_dirs.h"
#include "config/engine_log.h"
#include "core/fd_io.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "core/version.h"
#include "daemon/attach_secret.h"
#include "daemon_server/model_daemon.h"
#include "model/role_models/role_pull.h"
#include "platform/heap.h"
#include "platform/private_memory.h"
#include "serve/boot/account_phase.h"
#include "serve/boot/serve_boot.h"
#include "update/staged_update.h"

namespace corvane::cli {
namespace {

// The usage texts are built from these pieces: the general one (`usage_text`) holds them all,
// each command's own (`help COMMAND`, a refused flag) the lines that concern it.
constexpr std::string_view kTitle = "corvane \xe2\x80\x94 the Corvane engine (dials the broker; binds no socket)";
constexpr std::string_view kServeLine = "corvane [serve]            boot the engine + dial the broker (default)";
constexpr std::string_view kPullLine =
    "corvane pull <role>        fetch an embedded model weight (chat|coding|planner|\xe2\x80\xa6)";
constexpr std::string_view kHeadlessLine = "corvane headless           run the headless cron/work-pull driver (P9)";
constexpr std::string_view kDaemonLine = "corvane daemon [--mock]    run the sandboxed model daemon (spawned by the engine)";
constexpr std::string_view kConfigSection =
    "CONFIG (serve):\n"
    "--config=a,b,c                preload these configs + download their models\n"
    "--default=<key>               the default config for requests that omit one";
constexpr std::string_view kKeyLines =
    "--key=<K>                     the Corvane key (an API key from the Console), ELSE\n"
    "CORVANE_KEY=<K> (env)         the same key.";
constexpr std::string_view kAuthEnd =
    " If none is present the engine prints\n"
    "\"cannot start\" and terminates. The key is registered\n"
    "with the API; OAuth is not supported.";
constexpr std::string_view kDriverLine = "--driver work-pull|schedulers the driver to run (both when not given)";

const std::string& general_usage() {
  static const std::string text =
      fmt::format("{}\n\nUSAGE:\n{}\n{}\n{}\n{}\n\n{}\n\nAUTH (resolved at boot, in this order):\n{}{}", kTitle, kServeLine,
                  kPullLine, kHeadlessLine, kDaemonLine, kConfigSection, kKeyLines, kAuthEnd);
  return text;
}

constexpr std::string_view kVersionLine = "corvane version            print this build's version (also --version)";

struct CommandFlags {
  std::string_view command;
  std::string usage;
  std::vector<std::string_view> value_flags;   // --name=value or --name value
  std::vector<std::string_view> switch_flags;  // --name alone
  std::size_t words = 0;                       // words taken after the command word (pull's role)
};

const CommandFlags* command_flags(std::string_view command) {
  static const CommandFlags kCommands[] = {
      {"serve",
       fmt::format("USAGE:\n{}\n\n{}\n\nAUTH (resolved at boot, in this order):\n{}{}", kServeLine, kConfigSection,
                   kKeyLines, kAuthEnd),
       {"--key", "--default", "--config"},
       {}},
      {"pull", fmt::format("USAGE:\n{}", kPullLine), {}, {}, 1},
      {"headless", fmt::format("USAGE:\n{}\n\n{}\n{}", kHeadlessLine, kKeyLines, kDriverLine), {"--key", "--driver"}, {}},
      {"daemon", fmt::format("USAGE:\n{}", kDaemonLine), {daemon::kAttachSecretFlag}, {"--mock"}},
      {"version", fmt::format("USAGE:\n{}", kVersionLine), {}, {}},
  };
  if (command.empty()) command = "serve";
  for (const auto& entry : kCommands) {
    if (entry.command == command) return &entry;
  }
  return nullptr;
}

bool is_help_option(std::string_view word) { return word == "-h" || word == "--help"; }
bool is_help_word(std::string_view word) { return word == "help" || is_help_option(word); }

bool known_flag(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Calls `visit` with the position of each argument after the command word that is not the
// value of one of its value flags ("--name value"), and stops at the first that it answers true.
template <typename Visit>
bool any_own_argument(const std::vector<std::string>& args, const CommandFlags& flags, Visit visit) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (visit(i)) return true;
    const std::string_view arg = args[i];
    if (known_flag(flags.value_flags, arg)) ++i;
  }
  return false;
}

// `--help` or `-h` anywhere on a command's line, except as the value of one of its flags.
bool asks_for_help(const std::vector<std::string>& args, const CommandFlags& flags) {
  return any_own_argument(args, flags, [&](size_t i) { return is_help_option(args[i]); });
}

// What a one-shot command refuses on its line: the first flag it does not know, a switch given
// a value, or a word past those it takes. Flags are named without their values and words only
// by their position, since either may be a key.
std::optional<std::string> refused_flag(const std::vector<std::string>& args, const CommandFlags& flags) {
  std::optional<std::string> refused;
  std::size_t words = 0;
  any_own_argument(args, flags, [&](size_t i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') {
      if (++words > flags.words) refused = fmt::format("argument {} is a word {} does not take", i + 1, flags.command);
      return refused.has_value();
    }
    const std::string_view name = arg.substr(0, arg.find('='));
    if (known_flag(flags.value_flags, name)) return false;
    if (!known_flag(flags.switch_flags, name)) {
      refused = fmt::format("unknown flag {}", name);
    } else if (name.size() != arg.size()) {
      refused = fmt::format("{} takes no value", name);
    }
    return refused.has_value();
  });
  return refused;
}

// `help`, `help COMMAND`: the general usage or the command's own on standard output.
int run_help(const std::vector<std::string>& args) {
  if (args.size() < 2 || is_help_word(args[1])) {
    write_all_fd(STDOUT_FILENO, general_usage() + "\n");
    return 0;
  }
  if (const CommandFlags* flags = command_flags(args[1])) {
    write_all_fd(STDOUT_FILENO, std::string(flags->usage) + "\n");
    return 0;
  }
  status_raw(fmt::format("corvane: help: there is no command '{}'\n\n{}", args[1], general_usage()));
  return 1;
}

int run_headless(const std::vector<std::string>& args) {
  auto key = resolve_engine_key(args);
  if (!key) {
    status_line(key.error().message());
    return 1;
  }
  DriverMode mode = select_driver(args);
  status_line("headless boot auth resolved");
  status_line(fmt::format("driver={} (work-pull={}, schedulers={})", driver_mode_name(mode),
                          mode != DriverMode::Schedulers, mode != DriverMode::WorkPull));
  status_line("the fleet work-pull + scheduler loops need models -> P9/P12 (real container)");
  return 0;
}

int run_serve(const std::vector<std::string>& args) {
  platform::limit_heap_arenas();  // before the first thread
  // Before the key is read: nothing of this process's memory may end in a core file.
  if (auto failure = platform::keep_memory_private()) status_warning(*failure);
  auto key = resolve_engine_key(args);
  if (!key) {
    status_line(key.error().message());
    return 1;
  }
  for (const auto& warning : serve_argument_warnings(args)) status_warning(warning);
  // The key goes into the environment here, before any thread of the boot exists, so the
  // write never races a read on another thread.
  serve::boot::export_account_key(*key);
  serve::boot::ServeBootInputs inputs;
  inputs.api_base = account::api_base_url();
  if (auto refusal = account::check_production_boot_guards(inputs.api_base)) {
    status_line(*refusal);
    return 1;
  }
  status_line(fmt::format("boot auth via Corvane key (registering with {}; key length {})", inputs.api_base,
                          key->size()));
  auto default_key = find_flag_value(args, "--default");
  if (default_key && !default_key->empty()) inputs.default_selector = std::move(*default_key);
  inputs.preload_keys = preload_config_keys(args);
  inputs.account_key = std::move(*key);
  std::stop_source stop;
  StopOnSignals signals(stop, std::string(kServeStopNotice));
  if (auto failure = serve::boot::serve_boot(inputs, stop.get_token())) {
    status_line(fmt::format("serve failed: {}", *failure));
    return 1;
  }
  status_line("stopped");
  return 0;
}

int run_pull(const std::vector<std::string>& args) {
  const std::string role = args.size() > 1 ? args[1] : std::string("chat");
  if (auto pulled = model::pull_role_model(role); !pulled) {
    status_line(fmt::format("pull failed: {}", pulled.error()));
    return 1;
  }
  return 0;
}

// The attach secret on the descriptor the daemon's line names, none without the flag.
Result<std::optional<std::string>> daemon_attach_secret(const std::vector<std::string>& args) {
  auto fd = find_flag_value(args, daemon::kAttachSecretFlag);
  if (!fd) return std::optional<std::string>();
  int number = -1;
  auto [end, error] = std::from_chars(fd->data(), fd->data() + fd->size(), number);
  if (error != std::errc() || end != fd->data() + fd->size() || number < 0) {
    return fail(EngineError::validation(fmt::format("{}={} is not a descriptor", daemon::kAttachSecretFlag, *fd)));
  }
  auto secret = daemon::read_attach_secret(number);
  if (!secret) return fail(secret.error());
  return std::optional<std::string>(std::move(*secret));
}

// "--mock" anywhere on the line selects the mock engine; "--attach-secret-fd={n}" (the engine's
// launcher) names the inherited descriptor that holds the engine's attach secret.
int run_daemon(const std::vector<std::string>& args) {
  const bool mock = std::find(args.begin(), args.end(), "--mock") != args.end();
  auto secret = daemon_attach_secret(args);
  // A daemon that cannot tell its engine from anyone else does not serve.
  if (!secret) {
    status_line(fmt::format("daemon exited with an error: {}", secret.error().message()));
    return 1;
  }
  // A stop signal ends the daemon as its idle rule does: its socket and its lock are removed.
  std::stop_source stop;
  StopOnSignals signals(stop, "daemon stopping: removing its socket (a second signal ends at once)");
  if (auto served = daemon_server::run_model_daemon(mock, std::move(*secret), stop.get_token()); !served) {
    // A daemon that finds its place taken did not fail: it declines to start.
    if (served.error().kind() == EngineError::Kind::Validation) {
      status_raw(fmt::format("corvane daemon: {}", served.error().message()));
    } else {
      status_line(fmt::format("daemon exited with an error: {}", served.error().message()));
    }
    return 1;
  }
  return 0;
}

}  // namespace

std::string_view usage_text() { return general_usage(); }

std::string_view driver_mode_name(DriverMode mode) {
  switch (mode) {
    case DriverMode::WorkPull: return "WorkPull";
    case DriverMode::Schedulers: return "Schedulers";
    case DriverMode::Auto: break;
  }
  return "Auto";
}

DriverMode select_driver(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--driver") continue;
    if (args[i + 1] == "work-pull") return DriverMode::WorkPull;
    if (args[i + 1] == "schedulers") return DriverMode::Schedulers;
    return DriverMode::Auto;
  }
  return DriverMode::Auto;
}

std::optional<std::string> find_flag_value(const std::vector<std::string>& args, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind(prefix, 0) == 0) return args[i].substr(prefix.size());
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void blank_flag_values_in_place(int argc, char** argv, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    char* value = nullptr;
    if (std::string_view(argv[i]).starts_with(prefix)) {
      value = argv[i] + prefix.size();
    } else if (argv[i] == name && i + 1 < argc) {
      value = argv[++i];
    }
    if (value != nullptr) std::fill(value, value + std::strlen(value), '*');
  }
}

Result<std::string> resolve_engine_key(const std::vector<std::string>& args) {
  if (auto flag = find_flag_value(args, "--key")) {
    if (flag->empty()) return fail(EngineError::validation("cannot start: empty --key"));
    return *flag;
  }
  auto env = env_get("CORVANE_KEY");
  if (env && !env->empty() && !is_valid_utf8(*env)) {
    return fail(EngineError::validation(
        "cannot start: CORVANE_KEY is set but is not text (not valid UTF-8); set it to the Corvane key from the "
        "Console, or pass --key=<key>."));
  }
  if (env && !env->empty()) return *env;
  return fail(EngineError::validation(
      "cannot start: no Corvane key (--key=<key> or CORVANE_KEY). Generate one in the Console."));
}

std::vector<std::string> serve_argument_warnings(const std::vector<std::string>& args) {
  constexpr std::string_view kValueFlags[] = {"--key", "--default", "--config"};
  std::vector<std::string> warnings;
  int keys = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) {
      warnings.push_back(fmt::format("serve: argument {} is not a flag serve knows and is ignored", i + 1));
      continue;
    }
    const std::string_view name = arg.substr(0, arg.find('='));
    if (std::find(std::begin(kValueFlags), std::end(kValueFlags), name) == std::end(kValueFlags)) {
      warnings.push_back(fmt::format("serve: unknown flag {} is ignored", name));
      continue;
    }
    if (name == "--key" && ++keys == 2) warnings.emplace_back("serve: --key is given more than once; the first one is used");
    if (name.size() == arg.size() && i + 1 < args.size()) ++i;  // "--name value"
  }
  return warnings;
}

std::vector<std::string> preload_config_keys(const std::vector<std::string>& args) {
  std::vector<std::string> keys;
  auto value = find_flag_value(args, "--config");
  if (!value) return keys;
  size_t start = 0;
  while (start <= value->size()) {
    size_t comma = value->find(',', start);
    if (comma == std::string::npos) comma = value->size();
    std::string_view piece = trim_unicode(std::string_view(*value).substr(start, comma - start));
    if (!piece.empty()) keys.emplace_back(piece);
    start = comma + 1;
  }
  return keys;
}

int run_command_line(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      status_line(fmt::format("argument {} is not valid UTF-8", i + 1));
      return 1;
    }
  }
  if (!args.empty() && is_help_word(args.front())) return run_help(args);
  std::string_view command = args.empty() ? std::string_view() : std::string_view(args.front());
  if (command == "--version") command = "version";
  // A command's usage and the version are answered before anything runs, like `help`.
  if (const CommandFlags* flags = command_flags(command)) {
    if (asks_for_help(args, *flags)) {
      write_all_fd(STDOUT_FILENO, flags->usage + "\n");
      return 0;
    }
    // serve says what it ignores and goes on (see `serve_argument_warnings`); the one-shot
    // commands refuse a line they do not understand.
    if (flags->command != "serve") {
      if (auto refused = refused_flag(args, *flags)) {
        status_raw(fmt::format("corvane: {}: {}\n\n{}", flags->command, *refused, flags->usage));
        return 2;
      }
    }
  }
  if (command == "version") {
    write_all_fd(STDOUT_FILENO, fmt::format("corvane {}\n", kEngineVersion));
    return 0;
  }
  // Before the engine's log and the staged update, whose folders are in the home too.
  if (command_flags(command)) {
    if (auto refusal = config::home_setting_refusal()) {
      status_line(fmt::format("cannot start: {}", *refusal));
      return 1;
    }
  }
  // Next, so that a warning of any later step (a damaged settings file read at boot) is kept.
  config::install_engine_log();
  update::apply_staged_update_at_start();
  if (command.empty() || command == "serve") return run_serve(args);
  if (command == "pull") return run_pull(args);
  if (command == "headless") return run_headless(args);
  if (command == "daemon") return run_daemon(args);
  status_raw(fmt::format("corvane: unknown command '{}'\n\n{}", command, general_usage()));
  return 1;
}

}  // namespace corvane::cli
