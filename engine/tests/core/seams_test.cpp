/*
 * Checks what the engine takes from its surroundings and writes back to them: environment
 * settings, machine probes, status lines and the trace sink, along with a few UTF-8 helpers. The
 * tests of refused settings set a variable with ScopedEnv, read it, and compare what
 * ScopedStatusCapture collected, so the capture must be alive before the read. A repeated refusal
 * is not said again, so rows and variable names are picked to keep an earlier refusal from hiding
 * an expected line.
 */
#include "core/seams.h"

#include <gtest/gtest.h>

#include "core/decimal_number.h"
#include "core/status_line.h"
#include "core/trace_line.h"
#include "core/unicode_text.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

namespace corvane {
namespace {

TEST(SeamsTest, EnvironmentTrimsUnicodeBlanksAndSwitchesNeedExactZero) {
  // The leading bytes are U+2003, an em space, so trimming has to know Unicode blanks and not just
  // ASCII ones.
  ScopedEnv blank("CORVANE_TEST_VALUE", "\xe2\x80\x83 value \t");
  EXPECT_EQ(env_var_nonblank("CORVANE_TEST_VALUE"), "value");
  {
    ScopedEnv only_blanks("CORVANE_TEST_VALUE", "  ");
    EXPECT_FALSE(env_var_nonblank("CORVANE_TEST_VALUE"));
  }
  // Only the exact text "0" turns the switch off. " 0" is not trimmed and "00" is not read as a
  // number, so both leave it on.
  for (const auto& [value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"0", false}, {" 0", true}, {"00", true}, {"false", true}}) {
    ScopedEnv sw("CORVANE_TEST_SWITCH", value);
    EXPECT_EQ(env_switch_on("CORVANE_TEST_SWITCH"), on) << value.value_or("(unset)");
  }
}

// A refused setting is said once per value, names the value used instead, and shows what was
// set whole.
TEST(SeamsTest, RefusedSettingsAreSaidOnceWithTheValueUsed) {
  // The parser accepts nothing but "3", so any other text that reaches it is a refusal and the
  // read falls back to 7.
  auto read = [] {
    return env_number_setting<int>("CORVANE_TEST_NUMBER", 7, "a small number", [](std::string_view text) {
      return text == "3" ? std::optional<int>(3) : std::nullopt;
    });
  };
  ScopedStatusCapture status;
  const std::string long_value = "x" + std::string(60, 'y');
  // "three" stands twice on purpose: both reads give 7, but only the first may add a status line.
  const std::pair<std::optional<std::string>, int> rows[] = {
      {std::nullopt, 7}, {"", 7}, {"3", 3}, {"three", 7}, {"three", 7}, {long_value, 7}};
  for (const auto& [value, expected] : rows) {
    ScopedEnv env("CORVANE_TEST_NUMBER", value);
    EXPECT_EQ(read(), expected) << value.value_or("(unset)");
  }
  {
    ScopedEnv sw("CORVANE_TEST_SWITCH_SAID", "maybe");
    EXPECT_EQ(env_switch("CORVANE_TEST_SWITCH_SAID"), std::nullopt);
  }
  const auto lines = status.lines();
  // One line for "three", one for the long value and one for the switch. The assertion stops the
  // test before the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("corvane: CORVANE_TEST_NUMBER=three is not a small number; using 7"), std::string::npos);
  // All 61 bytes of the value must appear, uncut.
  EXPECT_NE(lines[1].find("CORVANE_TEST_NUMBER=" + long_value + " is not"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("CORVANE_TEST_SWITCH_SAID=maybe is not a switch"), std::string::npos) << lines[2];
}

// A value is shown so that it reads as no other value and no other line: escaped where it could
// end the line or is not text, and past the longest path only with a mark where it was cut.
TEST(SeamsTest, ARefusedValueIsShownWholeEscapedOrVisiblyCut) {
  // The slash and kShownSettingBytes + 9 letters make the path 10 bytes longer than the limit,
  // which is the count the mark must give.
  const std::string long_path = "/" + std::string(kShownSettingBytes + 9, 'p');
  // The two-byte character straddles the limit, so the cut moves back one byte to keep it whole.
  // Left over are its 2 bytes and the "z", hence 3 more bytes.
  const std::string cut_in_a_character = std::string(kShownSettingBytes - 1, 'a') + "\xc3\xa9z";
  // The row that ends in a NUL passes its length, 6, because a std::string built from the bare
  // literal would stop before the NUL.
  const std::pair<std::string, std::string> rows[] = {
      {"/tmp/sp_runtime_file/runtime", "/tmp/sp_runtime_file/runtime"},
      {"caf\xc3\xa9 ok", "caf\xc3\xa9 ok"},
      {"a\nfake: line", "a\\nfake: line"},
      {"tab\there\x1b[31m", "tab\\there\\u{1b}[31m"},
      {"back\\slash", "back\\\\slash"},
      {std::string("\xff\xfe ok\0", 6), "\\xff\\xfe ok\\0"},
      {long_path, long_path.substr(0, kShownSettingBytes) + "\u2026 (10 more bytes)"},
      {cut_in_a_character, std::string(kShownSettingBytes - 1, 'a') + "\u2026 (3 more bytes)"},
  };
  for (const auto& [value, shown] : rows) EXPECT_EQ(shown_setting_value(value), shown) << debug_quoted(value);
}

// A setting of words takes exactly one of them; any other set value gives the fallback, said once.
TEST(SeamsTest, AWordSettingTakesItsWordsAndSaysAnyOther) {
  // Matching is exact: "OFF" fails on case and " observe" on its leading blank, and both give
  // "enforce". The last column tells whether a line is expected.
  const std::tuple<std::optional<std::string>, std::string, bool> rows[] = {
      {std::nullopt, "enforce", false}, {"", "enforce", false},   {"observe", "observe", false},
      {"off", "off", false},            {"OFF", "enforce", true}, {" observe", "enforce", true},
  };
  for (const auto& [value, read, said] : rows) {
    ScopedEnv env("CORVANE_TEST_WORDS", value);
    ScopedStatusCapture status;
    EXPECT_EQ(env_word_setting("CORVANE_TEST_WORDS", {"enforce", "observe", "off"}, "enforce"), read);
    const auto lines = status.lines();
    ASSERT_EQ(lines.size(), said ? 1u : 0u) << value.value_or("(unset)");
    // A said row always has a value set, so dereferencing it is valid here.
    if (said) {
      EXPECT_NE(lines[0].find("CORVANE_TEST_WORDS=" + *value + " is not enforce, observe or off; using enforce"),
                std::string::npos)
          << lines[0];
    }
  }
}

// Every switch keeps the meaning of its words; a value it does not know is said once, naming
// the state kept, and never changes the state.
TEST(SeamsTest, OneWaySwitchesKeepTheirWordsAndSayEveryOtherValue) {
  struct Row {
    std::optional<std::string> value;
    bool opt_in;      // env_opt_in with "1" / "0"
    bool device;      // env_opt_in with "1", "true" / "0", "false"
    bool default_on;  // env_switch_on with "0" / "1"
    bool said;
  };
  // `said` covers all three reads of a row. "true" is a known word for the device reader, yet the
  // two readers that know just "1" and "0" refuse it, so the row still expects a line.
  const Row rows[] = {
      {std::nullopt, false, false, true, false},
      {"", false, false, true, false},
      {"1", true, true, true, false},
      {"0", false, false, false, false},
      {"true", false, true, true, true},
      {"maybe", false, false, true, true},
      {" 1", false, false, true, true},
      {"00", false, false, true, true},
  };
  for (const auto& row : rows) {
    ScopedEnv env("CORVANE_TEST_ONE_WAY", row.value);
    ScopedStatusCapture status;
    EXPECT_EQ(env_opt_in("CORVANE_TEST_ONE_WAY"), row.opt_in) << row.value.value_or("(unset)");
    EXPECT_EQ(env_opt_in("CORVANE_TEST_ONE_WAY", {"1", "true"}, {"0", "false"}), row.device)
        << row.value.value_or("(unset)");
    EXPECT_EQ(env_switch_on("CORVANE_TEST_ONE_WAY"), row.default_on) << row.value.value_or("(unset)");
    const auto lines = status.lines();
    // Only whether something was said is compared, not how often, since several readers may refuse
    // the same value.
    EXPECT_EQ(!lines.empty(), row.said) << row.value.value_or("(unset)") << ::testing::PrintToString(lines);
    for (const auto& line : lines) {
      EXPECT_NE(line.find("corvane: CORVANE_TEST_ONE_WAY=" + row.value.value_or("")), std::string::npos) << line;
    }
  }
  // A variable name of its own: "maybe" was already refused under the name used in the loop.
  ScopedEnv env("CORVANE_TEST_ONE_WAY_SAID", "maybe");
  ScopedStatusCapture status;
  EXPECT_FALSE(env_opt_in("CORVANE_TEST_ONE_WAY_SAID"));
  EXPECT_FALSE(env_opt_in("CORVANE_TEST_ONE_WAY_SAID"));
  EXPECT_TRUE(env_switch_on("CORVANE_TEST_ONE_WAY_SAID"));
  const auto lines = status.lines();
  // Three reads give two lines. The second env_opt_in repeats the first and stays silent, while
  // env_switch_on keeps a different state, on, and says so.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("CORVANE_TEST_ONE_WAY_SAID=maybe is not 1 or 0; using off"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("CORVANE_TEST_ONE_WAY_SAID=maybe is not 1 or 0; using on"), std::string::npos) << lines[1];
}

TEST(SeamsTest, SwitchesReadBothWaysAndSettingsTakeValuesAsWritten) {
  // The result has three states: on, off, and nullopt where the value decides nothing. Words match
  // in lower case and without blanks, so "TRUE" and " on" give nullopt.
  const std::vector<std::pair<std::optional<std::string>, std::optional<bool>>> switches = {
      {std::nullopt, std::nullopt}, {"1", true},   {"on", true},  {"yes", true},    {"true", true},
      {"0", false},                 {"no", false}, {"off", false}, {"false", false}, {"", std::nullopt},
      {"TRUE", std::nullopt},       {" on", std::nullopt},         {"2", std::nullopt},
  };
  for (const auto& [value, read] : switches) {
    ScopedEnv sw("CORVANE_TEST_SWITCH", value);
    EXPECT_EQ(env_switch("CORVANE_TEST_SWITCH"), read) << value.value_or("(unset)");
  }

  // "\xff" is not UTF-8 and reads as no setting. " /a b " keeps its outer blanks, unlike with
  // env_var_nonblank.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> settings = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"\xff", std::nullopt}, {" /a b ", " /a b "}};
  for (const auto& [value, read] : settings) {
    ScopedEnv setting("CORVANE_TEST_VALUE", value);
    EXPECT_EQ(env_setting("CORVANE_TEST_VALUE"), read) << value.value_or("(unset)");
  }
}

TEST(SeamsTest, OverridesAreScoped) {
  // Taken before the override, so that the last check can tell that the real probe is back.
  unsigned real = cpu_count();
  {
    ScopedSeams seams({.read_meminfo = [] { return std::string("MemTotal: 1 kB\n"); }, .cpu_count = [] { return 3u; }});
    EXPECT_EQ(cpu_count(), 3u);
    EXPECT_EQ(read_meminfo(), "MemTotal: 1 kB\n");
  }
  EXPECT_EQ(cpu_count(), real);
}

TEST(UnicodeTextTest, CountsAndCutsWholeCharacters) {
  EXPECT_EQ(count_chars("h\xc3\xa9llo"), 5u);
  // Two characters are three bytes here, as the second one takes two.
  EXPECT_EQ(take_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_FALSE(is_valid_utf8("\xc3"));
}

TEST(StatusLineTest, PrefixesAndBullets) {
  ScopedStatusCapture capture;
  status_line("plain");
  status_warning("careful");
  status_error("broken");
  // A plain line has no bullet. A warning has a yellow one and an error a red one, and the colour
  // is reset before the prefix, so the text itself stays uncoloured.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"corvane: plain", "\x1b[33m\xe2\x80\xa2\x1b[0m corvane: careful",
                                                        "\x1b[31m\xe2\x80\xa2\x1b[0m corvane: broken"}));
}

TEST(TraceLineTest, WritesNothingWhileOffAndTheDocumentedFormatWhenOn) {
  testing::TempDir dir;
  auto file = dir / "trace.log";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
  // Written with no sink installed. If it reached the file, the size check below would fail.
  write_trace_line("corvane_trace::link.seal", "dropped");
  EXPECT_FALSE(trace_enabled());
  install_trace_sink(fd);
  write_trace_line("corvane_trace::link.seal", "dropped frame");
  // The sink is taken out before the descriptor is closed, so no later trace line goes to a closed
  // or reused descriptor.
  install_trace_sink(-1);
  ::close(fd);
  std::string text = testing::read_text(file);
  // The time differs from run to run, so the length is compared with that of a sample line. The
  // stamp "[00:00:00.000]" is 14 characters long, so the fixed part starts at 14 and the dot
  // before the milliseconds is at 9.
  ASSERT_EQ(text.size(), std::string("[00:00:00.000] [corvane_trace::link.seal] dropped frame\n").size()) << text;
  EXPECT_EQ(text.substr(14), " [corvane_trace::link.seal] dropped frame\n");
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text[9], '.');
}

// The shared reader of whole-number settings with a default (loop periods, the daemon's
// linger, counts): its own rule, a minimum, and a refusal said with the value used.
TEST(SeamsTest, WholeNumberSettingsKeepTheirDefaultAndSayARefusal) {
  struct Row {
    std::optional<std::string> value;
    std::uint64_t minimum;
    std::uint64_t expected;
    bool said;
  };
  // "0" is accepted from minimum 0 and refused from minimum 1. The two longest values are 2^64,
  // which does not fit and gives 300, and 2^64 - 1, the largest that does. A leading plus is
  // allowed, a leading blank is not.
  const Row rows[] = {
      {std::nullopt, 0, 300, false}, {"", 0, 300, false},        {"45", 0, 45, false},
      {"+45", 0, 45, false},         {"0", 0, 0, false},         {"0", 1, 300, true},
      {"-1", 0, 300, true},          {" 5", 0, 300, true},       {"1.5", 0, 300, true},
      {"18446744073709551616", 0, 300, true},                    {"18446744073709551615", 0, 18446744073709551615u, false},
  };
  for (const Row& row : rows) {
    // The minimum belongs in the trace because two rows share the value "0".
    SCOPED_TRACE(row.value.value_or("(unset)") + " from " + std::to_string(row.minimum));
    ScopedEnv env("CORVANE_TEST_PERIOD_SECS", row.value);
    ScopedStatusCapture status;
    EXPECT_EQ(env_u64_setting("CORVANE_TEST_PERIOD_SECS", 300, "a whole number of seconds", row.minimum), row.expected);
    const auto lines = status.lines();
    ASSERT_EQ(lines.size(), row.said ? 1u : 0u) << ::testing::PrintToString(lines);
    if (row.said) {
      EXPECT_NE(lines[0].find("CORVANE_TEST_PERIOD_SECS=" + *row.value + " is not a whole number of seconds; using 300"),
                std::string::npos)
          << lines[0];
    }
  }
}

}  // namespace
}  // namespace corvane
