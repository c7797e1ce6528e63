/*
 * Checks the command line at two levels: the parsing functions are called in process with literal
 * argument lists, and the built engine is run as a child whose exit code and output are compared.
 * Argument lists start at the command word, so positions in messages count the command as argument
 * 1. In the child runs 0 means success or help, 1 an unknown command or a failed start, and 2 an
 * argument that a known command refuses. Much of the output is compared word for word, so a
 * changed message or usage line has to be changed here too.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/version.h"
#include "support/run_engine.h"
#include "support/temp_dir.h"

namespace corvane::cli {
namespace {

using Args = std::vector<std::string>;

TEST(FindFlagValueTest, FormsAndPrecedence) {
  struct Case {
    Args args;
    std::optional<std::string> value;
  };
  // The first occurrence decides, even when its value is empty: "--key=" gives "", which differs
  // from the nullopt of a "--key" with nothing after it. In the two-word form the next word is
  // taken as it is, even if it looks like a flag. Flag names are case-sensitive.
  const Case cases[] = {
      {{"serve", "--key=K"}, "K"},
      {{"serve", "--key", "K"}, "K"},
      {{"serve", "--key"}, std::nullopt},
      {{"serve", "--key=", "--key=B"}, ""},
      {{"serve", "--key=A", "--key=B"}, "A"},
      {{"serve", "--key", "--default=x"}, "--default=x"},
      {{"serve", "--KEY=A"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_flag_value(c.args, "--key"), c.value);
}

// The key must not stay readable by other users of the machine in the process's arguments.
TEST(BlankFlagValuesTest, EveryKeyValueIsOverwrittenAndNothingElse) {
  // The overwriting keeps each value's length, since the bytes are changed where they lie: "sk-1"
  // becomes four stars and "sk-22" five. The last "--key" has no value after it, so the function
  // must stop at argc.
  std::vector<std::string> storage = {"corvane", "serve", "--key=sk-1", "--config=a", "--key", "sk-22", "--key"};
  std::vector<char*> argv;
  // The pointers lead into the strings' own buffers, so the changes show up in storage. Storage
  // must not grow or be reassigned while argv is in use.
  for (std::string& arg : storage) argv.push_back(arg.data());
  blank_flag_values_in_place(static_cast<int>(argv.size()), argv.data(), "--key");
  EXPECT_EQ(storage, (std::vector<std::string>{"corvane", "serve", "--key=****", "--config=a", "--key", "*****", "--key"}));
}

TEST(ResolveEngineKeyTest, FlagThenEnvironment) {
  const std::string missing =
      "cannot start: no Corvane key (--key=<key> or CORVANE_KEY). Generate one in the Console.";
  struct Case {
    Args args;
    std::optional<std::string> env;
    Result<std::string> result;
  };
  // An empty "--key=" is an error and does not fall through to the environment, whereas "--key"
  // without a value counts as no flag and yields "E". An empty variable is treated like an unset
  // one, but a single space is accepted untrimmed. The bytes ff fe are not valid UTF-8 and get a
  // message of their own.
  const Case cases[] = {
      {{"serve", "--key=K"}, "E", "K"},
      {{"serve", "--key="}, "E", fail(EngineError::validation("cannot start: empty --key"))},
      {{"serve", "--key"}, "E", "E"},
      {{"serve"}, " ", " "},
      {{"serve"}, "", fail(EngineError::validation(missing))},
      {{"serve"}, std::nullopt, fail(EngineError::validation(missing))},
      {{"serve"}, "\xff\xfe",
       fail(EngineError::validation("cannot start: CORVANE_KEY is set but is not text (not valid UTF-8); set it to "
                                    "the Corvane key from the Console, or pass --key=<key>."))},
  };
  for (const auto& c : cases) {
    // Declared inside the loop body, so one row's setting ends before the next row's begins.
    ScopedEnv env("CORVANE_KEY", c.env);
    EXPECT_EQ(resolve_engine_key(c.args), c.result);
  }
}

TEST(CommandLineTest, ServeNamesWhatItIgnoresWithoutEchoingValues) {
  struct Case {
    Args args;
    Args warnings;
  };
  // A misspelled flag is named only up to its "=", and a stray word only by its position, because
  // either may hold a key. Words used as values are not reported: "cfg" belongs to --default, and
  // "--default=x" after --key is the key. Three keys, in whichever form, give one warning.
  const Case cases[] = {
      {{}, {}},
      {{"serve", "--key=K", "--default", "cfg", "--config=a,b"}, {}},
      {{"serve", "--key", "--default=x"}, {}},
      {{"serve", "--kye=sk-secret", "--verbose"},
       {"serve: unknown flag --kye is ignored", "serve: unknown flag --verbose is ignored"}},
      {{"serve", "sk-typed-as-a-word"}, {"serve: argument 2 is not a flag serve knows and is ignored"}},
      {{"serve", "--key=A", "--key", "B", "--key=C"}, {"serve: --key is given more than once; the first one is used"}},
  };
  for (const auto& c : cases) EXPECT_EQ(serve_argument_warnings(c.args), c.warnings) << ::testing::PrintToString(c.args);
}

TEST(CommandLineTest, PreloadListAndDriverSelection) {
  // Items are trimmed and empty ones dropped, so " a, ,b,," yields two keys and an empty value
  // yields none.
  EXPECT_EQ(preload_config_keys({"serve", "--config= a, ,b,,"}), (Args{"a", "b"}));
  EXPECT_TRUE(preload_config_keys({"serve", "--config="}).empty());
  struct Case {
    Args args;
    DriverMode mode;
  };
  // Only the two-word form selects a driver, and the value must match in case. The first --driver
  // decides: "nonsense" gives Auto even though a valid value follows. A missing value gives Auto
  // as well.
  const Case cases[] = {
      {{"headless"}, DriverMode::Auto},
      {{"headless", "--driver", "work-pull"}, DriverMode::WorkPull},
      {{"headless", "--driver", "schedulers"}, DriverMode::Schedulers},
      {{"headless", "--driver=work-pull"}, DriverMode::Auto},
      {{"headless", "--driver", "Schedulers"}, DriverMode::Auto},
      {{"headless", "--driver", "nonsense", "--driver", "schedulers"}, DriverMode::Auto},
      {{"headless", "--driver"}, DriverMode::Auto},
  };
  for (const auto& c : cases) EXPECT_EQ(select_driver(c.args), c.mode);
}

TEST(UsageTextTest, SeventeenLinesWithAlignedColumns) {
  std::string text(usage_text());
  std::vector<std::string> lines;
  size_t start = 0;
  // The loop collects only lines that end in a newline; the rest is added after it. A trailing
  // newline in the text would therefore count as an eighteenth, empty line, and this is why the
  // binary's output is compared with the text plus "\n".
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  // Has to stop the test on failure, because the checks below index fixed lines.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_TRUE(lines[1].empty() && lines[7].empty() && lines[11].empty());
  // Descriptions start at column 27 in the block of commands and at column 30 in the block of
  // flags. A longer entry that shifts its column fails here.
  EXPECT_EQ(lines[3].substr(27), "boot the engine + dial the broker (default)");
  EXPECT_EQ(lines[9].substr(30), "preload these configs + download their models");
  EXPECT_EQ(lines[15], "\"cannot start\" and terminates. The key is registered");
  EXPECT_EQ(lines[16], "with the API; OAuth is not supported.");
}

TEST(EngineBinaryTest, HelpUnknownAndHeadless) {
  std::string usage = std::string(usage_text()) + "\n";
  for (const char* word : {"help", "-h", "--help"}) {
    auto help = testing::run_engine({word});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.stdout_text, usage);
    EXPECT_EQ(help.stderr_text, "");
  }
  // Command words are case-sensitive. The same usage text goes to stdout with exit code 0 when
  // asked for, and to stderr with exit code 1 after an unknown command.
  auto unknown = testing::run_engine({"HELP"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.stderr_text, "corvane: unknown command 'HELP'\n\n" + usage);
  // The first word is taken as the command, so a flag of serve does not imply serve.
  auto flag_first = testing::run_engine({"--key=K"});
  EXPECT_EQ(flag_first.exit_code, 1);
  EXPECT_EQ(flag_first.stderr_text.rfind("corvane: unknown command '--key=K'\n", 0), 0u);

  struct Case {
    Args args;
    std::string driver_line;
  };
  // Auto turns both loops on, and each named driver leaves exactly one on.
  const Case cases[] = {
      {{"headless", "--key=K"}, "corvane: driver=Auto (work-pull=true, schedulers=true)"},
      {{"headless", "--key=K", "--driver", "work-pull"}, "corvane: driver=WorkPull (work-pull=true, schedulers=false)"},
      {{"headless", "--key=K", "--driver", "schedulers"}, "corvane: driver=Schedulers (work-pull=false, schedulers=true)"},
  };
  for (const auto& c : cases) {
    auto run = testing::run_engine(c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "corvane: headless boot auth resolved\n" + c.driver_line +
                                   "\ncorvane: the fleet work-pull + scheduler loops need models -> P9/P12 (real container)\n");
  }
}

// The one-shot commands refuse a flag they do not know, naming it without its value, and a word
// they do not take, with their own usage; `help COMMAND` shows that usage and names a command
// that does not exist; every command shows its own on --help or -h.
TEST(EngineBinaryTest, OneShotCommandsRefuseUnknownFlagsAndHelpShowsACommand) {
  const std::string usage = std::string(usage_text()) + "\n";
  // The bytes e2 80 a6 are the UTF-8 form of the ellipsis "…".
  const std::string pull_usage =
      "USAGE:\ncorvane pull <role>        fetch an embedded model weight (chat|coding|planner|\xe2\x80\xa6)\n";
  const std::string daemon_usage =
      "USAGE:\ncorvane daemon [--mock]    run the sandboxed model daemon (spawned by the engine)\n";
  const std::string serve_usage = "USAGE:\ncorvane [serve]            boot the engine + dial the broker (default)\n";
  const std::string version = "corvane " + std::string(kEngineVersion) + "\n";
  // Both texts are prefixes, so a row can give just the start of a longer usage, as the headless
  // rows do.
  struct Case {
    Args args;
    int exit_code;
    std::string stdout_text;
    std::string stderr_start;
  };
  // Values that belong to a flag are skipped when stray words are looked for. In "headless --key K
  // sk-secret" the K is the key's value, so the refused word is argument 4. Refused arguments are
  // described without their values, and a help flag wins wherever it stands among valid arguments.
  const Case cases[] = {
      {{"pull", "chat", "--frob"}, 2, "", "corvane: pull: unknown flag --frob\n\n" + pull_usage},
      {{"pull", "--frob"}, 2, "", "corvane: pull: unknown flag --frob\n\n" + pull_usage},
      {{"daemon", "--frob"}, 2, "", "corvane: daemon: unknown flag --frob\n\n" + daemon_usage},
      {{"daemon", "--mock=1"}, 2, "", "corvane: daemon: --mock takes no value\n\n" + daemon_usage},
      {{"headless", "--frob"}, 2, "", "corvane: headless: unknown flag --frob\n\nUSAGE:\ncorvane headless "},
      {{"headless", "--key", "K", "--driver", "schedulers", "--kee=sk-secret"}, 2, "",
       "corvane: headless: unknown flag --kee\n\n"},
      {{"help", "pull"}, 0, pull_usage, ""},
      {{"-h", "daemon"}, 0, daemon_usage, ""},
      {{"help", "serve"}, 0, "USAGE:\ncorvane [serve]            boot the engine + dial the broker (default)\n", ""},
      {{"help", "help"}, 0, usage, ""},
      {{"help", "frob"}, 1, "", "corvane: help: there is no command 'frob'\n\n" + usage},
      // --help and -h anywhere on a command's line show its usage and run nothing.
      {{"serve", "--help"}, 0, serve_usage, ""},
      {{"serve", "--key", "K", "-h"}, 0, serve_usage, ""},
      {{"pull", "-h"}, 0, pull_usage, ""},
      {{"pull", "chat", "--help"}, 0, pull_usage, ""},
      {{"headless", "--help"}, 0, "USAGE:\ncorvane headless ", ""},
      {{"daemon", "--mock", "-h"}, 0, daemon_usage, ""},
      // A word a one-shot command does not take is refused as an unknown flag is, by position.
      {{"daemon", "extra"}, 2, "", "corvane: daemon: argument 2 is a word daemon does not take\n\n" + daemon_usage},
      {{"daemon", "x", "--mock"}, 2, "", "corvane: daemon: argument 2 is a word daemon does not take\n\n"},
      {{"pull", "chat", "extra"}, 2, "", "corvane: pull: argument 3 is a word pull does not take\n\n" + pull_usage},
      {{"headless", "--key", "K", "sk-secret"}, 2, "", "corvane: headless: argument 4 is a word headless does not "
                                                       "take\n\nUSAGE:\ncorvane headless "},
      {{"headless", "--driver", "schedulers", "--key", "K", "--help"}, 0, "USAGE:\ncorvane headless ", ""},
      // The version, as a command and as a flag.
      {{"--version"}, 0, version, ""},
      {{"version"}, 0, version, ""},
      {{"version", "--help"}, 0, "USAGE:\ncorvane version ", ""},
      {{"help", "version"}, 0, "USAGE:\ncorvane version ", ""},
      {{"version", "now"}, 2, "", "corvane: version: argument 2 is a word version does not take\n\n"},
  };
  for (const auto& c : cases) {
    auto run = testing::run_engine(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(run.stdout_text.starts_with(c.stdout_text)) << ::testing::PrintToString(c.args) << run.stdout_text;
    // Every string starts with the empty string, so the prefix check above proves nothing for a
    // row that expects no stdout.
    if (c.stdout_text.empty()) {
      EXPECT_EQ(run.stdout_text, "");
    }
    EXPECT_TRUE(run.stderr_text.starts_with(c.stderr_start)) << ::testing::PrintToString(c.args) << run.stderr_text;
    // Holds for all rows; it matters for those that pass the marker as a misspelled flag's value
    // or as a stray word.
    EXPECT_EQ(run.stderr_text.find("sk-secret"), std::string::npos);
  }
}

// Start-up cost grows with every library the loader maps and relocates: ONNX Runtime, llama.cpp
// and the PDF reader are opened at their first use, never by the executable's own load.
TEST(EngineBinaryTest, LibrariesOfRareWorkAreNotLoadedAtStart) {
  // With this variable set, the glibc loader prints the libraries it would map and exits without
  // running the program, as ldd does. The word "help" is therefore never handled.
  auto listed = testing::run_engine({"help"}, {"LD_TRACE_LOADED_OBJECTS=1"});
  ASSERT_EQ(listed.exit_code, 0);
  // Proves that a library listing was really printed. Without it the loop below would also pass on
  // output that names no libraries at all.
  EXPECT_NE(listed.stdout_text.find("libc.so"), std::string::npos) << listed.stdout_text;
  for (const char* library : {"libonnxruntime", "libpoppler", "libllama", "libggml", "libgomp", "libcurl"}) {
    EXPECT_EQ(listed.stdout_text.find(library), std::string::npos) << library << " in " << listed.stdout_text;
  }
}

TEST(EngineBinaryTest, KeylessServeAndAnUnusableDaemonDirectoryFailClearly) {
  // With no arguments the engine runs serve, so the missing key is the first thing it reports.
  auto keyless = testing::run_engine({});
  EXPECT_EQ(keyless.exit_code, 1);
  EXPECT_EQ(keyless.stderr_text,
            "corvane: cannot start: no Corvane key (--key=<key> or CORVANE_KEY). Generate one in the Console.\n");
  // The empty flag wins over the key in the environment, the same rule as in resolve_engine_key.
  auto headless = testing::run_engine({"headless", "--key="}, {"CORVANE_KEY=E"});
  EXPECT_EQ(headless.stderr_text, "corvane: cannot start: empty --key\n");
  // The daemon cannot make its runtime directory below a file. (A setting naming the file
  // itself is refused for the default, see the data directories.)
  testing::TempDir dir;
  // "run" is a regular file, so the directory "run/inner" cannot be created under it.
  testing::write_text(dir / "run", "a file");
  auto daemon =
      testing::run_engine({"daemon", "--mock"}, {"CORVANE_RUNTIME_DIR=" + (dir / "run" / "inner").string()});
  EXPECT_EQ(daemon.exit_code, 1);
  EXPECT_EQ(daemon.stderr_text.rfind("corvane: daemon exited with an error: runtime directory ", 0), 0u)
      << daemon.stderr_text;
  // Serve runs its boot: against an API nobody answers, registration fails and ends it.
  auto serve = testing::run_engine({"serve", "--key=K"}, {"CORVANE_API_URL=http://127.0.0.1:9"});
  EXPECT_EQ(serve.exit_code, 1);
  EXPECT_NE(serve.stderr_text.find("corvane: serve failed: engine registration failed: "), std::string::npos)
      << serve.stderr_text;
}

// A CORVANE_HOME that cannot be the home stops every command that keeps files, in one line that
// names the setting, before anything is written: no second home beside it, no line per file.
TEST(EngineBinaryTest, AHomeThatCannotServeRefusesToStart) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "x");
  const std::string file = (dir / "file").string();
  // A single name of 300 characters is over the 255 bytes that common Linux file systems allow for
  // one path component.
  const std::string long_name = (dir / std::string(300, 'n')).string();
  // Grows by 201 characters a step until it reaches at least 4200, which is over Linux's 4096-byte
  // path limit. Each component has only 200 characters, so here the total length is at fault and
  // not one name.
  std::string deep_home = dir.path().string();
  while (deep_home.size() < 4200) deep_home += "/" + std::string(200, 'd');
  // A symbolic link can be created although its target does not exist. The message has to name
  // both the link and that target.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  const std::string dangling = (dir / "dangling").string();
  const std::pair<std::string, std::string> homes[] = {
      {file, "CORVANE_HOME=" + file + " is not a folder (it names a file)"},
      {dangling, "CORVANE_HOME=" + dangling + " is a link to " + (dir / "nowhere").string() + ", which does not exist"},
      {file + "/home", "CORVANE_HOME=" + file + "/home: Not a directory"},
      {long_name, "CORVANE_HOME is longer than a folder's path may be (" + std::to_string(long_name.size()) + " bytes"},
      {deep_home, "CORVANE_HOME is longer than a folder's path may be (" + std::to_string(deep_home.size()) + " bytes"},
  };
  for (const auto& [home, said] : homes) {
    // The children get this setting through the environment of the test process; the list passed
    // to run_engine does not repeat it.
    ScopedEnv env("CORVANE_HOME", home);
    for (const Args& args : {Args{"serve", "--key=K"}, Args{"pull"}, Args{"daemon", "--mock"}, Args{"headless", "--key=K"}}) {
      // HOME points into the temporary directory, so a fallback to the user's home would leave a
      // trace that the last check finds, and the real home stays out of the test.
      auto run = testing::run_engine(args, {"CORVANE_API_URL=http://127.0.0.1:9", "HOME=" + (dir / "user").string()});
      EXPECT_EQ(run.exit_code, 1) << args[0] << " " << said;
      EXPECT_TRUE(run.stderr_text.starts_with("corvane: cannot start: " + said)) << run.stderr_text;
      // One newline means one line: the refusal is not followed by usage or by further errors.
      EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << run.stderr_text;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "user" / ".corvane")) << "the user's own home is never taken instead";
}

TEST(EngineBinaryTest, NonUtf8ArgumentEndsInAnOrderlyWay) {
  // The byte ff never occurs in valid UTF-8. The message gives the argument's position and does
  // not print its bytes.
  auto run = testing::run_engine({"headless", "--key=\xff"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.stderr_text, "corvane: argument 2 is not valid UTF-8\n");
}

}  // namespace
}  // namespace corvane::cli
