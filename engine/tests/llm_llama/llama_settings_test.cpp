/*
 * Pins down how environment text becomes runtime settings, and how the memory guard measures,
 * words and decides. Environment and machine facts are replaced through scoped overrides, which
 * are undone at the end of each case, so results do not depend on the host. Readable numbers
 * outside a range are clamped, while unreadable ones fall back to the default with a status line.
 */
#include "llm/llama/llama_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/seams.h"
#include "core/status_line.h"
#include "llm/llama/memory_guard.h"

namespace corvane::llm::llama {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Two kinds of bad value are told apart. A number that can be read but lies outside the range is
// clamped: a micro-batch of 8 becomes 32 and 100000 becomes 4096. Text that does not parse gives
// the default, and so does 99999999999, which exceeds 32 bits and therefore yields 512, not 4096.
// One leading plus is accepted, two are not. Surrounding whitespace is allowed for the context
// size but refused for the model limit.
TEST(LlamaSettings, EnvironmentTable) {
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"CORVANE_MAX_LOADED_MODELS", std::nullopt, 3},
      {"CORVANE_MAX_LOADED_MODELS", "0", 3},
      {"CORVANE_MAX_LOADED_MODELS", "x", 3},
      {"CORVANE_MAX_LOADED_MODELS", " 5", 3},
      {"CORVANE_MAX_LOADED_MODELS", "+8", 8},
      {"CORVANE_MAX_LOADED_MODELS", "++8", 3},
      {"CORVANE_MAX_LOADED_MODELS", "1", 1},
      {"CORVANE_UBATCH", std::nullopt, 512},
      {"CORVANE_UBATCH", "8", 32},
      {"CORVANE_UBATCH", "100000", 4096},
      {"CORVANE_UBATCH", "+64", 64},
      {"CORVANE_UBATCH", "99999999999", 512},
      {"CORVANE_THREADS", "+6", 6},
      {"CORVANE_CONTEXT", std::nullopt, 4096},
      {"CORVANE_CONTEXT", " 300", 512},
      {"CORVANE_CONTEXT", "+9000", 9000},
      {"CORVANE_CONTEXT", "2000000", 1048576},
      {"CORVANE_CONTEXT", "x", 4096},
      {"CORVANE_CONTEXT", "\t8192\n", 8192},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.variable, c.value);
    const std::string name = c.variable;
    // Zero is not an expected value in the table, so a row whose variable matches no branch below
    // fails instead of passing unnoticed.
    std::uint64_t got = 0;
    if (name == "CORVANE_MAX_LOADED_MODELS") got = max_loaded_models();
    if (name == "CORVANE_UBATCH") got = llama_ubatch();
    if (name == "CORVANE_THREADS") got = static_cast<std::uint64_t>(llama_threads());
    if (name == "CORVANE_CONTEXT") got = context_size_from_env();
    EXPECT_EQ(got, c.expected) << c.variable << "=" << c.value.value_or("(unset)");
  }
}

// Zero layers reads the same as unset. A value that fits 32 unsigned bits but not a signed 32-bit
// integer is capped, so 4294967295 gives 2147483647, while 4294967296 no longer fits and gives
// nothing.
TEST(LlamaSettings, ThreadsDefaultToTheProcessorsAndGpuLayersPassThrough) {
  ScopedEnv threads("CORVANE_THREADS", std::nullopt);
  ScopedSeams seams(SeamOverrides{.cpu_count = [] { return 7u; }});
  EXPECT_EQ(llama_threads(), 7);
  struct Case {
    std::optional<std::string> value;
    std::optional<std::int32_t> layers;
  };
  const Case cases[] = {{std::nullopt, std::nullopt}, {"0", std::nullopt},        {" 4", std::nullopt},
                        {"4", 4},                     {"4294967295", 2147483647}, {"4294967296", std::nullopt}};
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_GPU_LAYERS", c.value);
    EXPECT_EQ(gpu_layers(), c.layers) << c.value.value_or("(unset)");
  }
}

// Below 1024 the count is written as whole bytes, above that with one decimal. TB is the largest
// unit, so 3 * 1024 TB stays 3072.0 TB.
TEST(MemoryGuard, SizesAreWrittenInBinaryUnits) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},           {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {kGiB, "1.0 GB"},
      {5 * kGiB * 1024, "5.0 TB"}, {3 * kGiB * 1024 * 1024, "3072.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_memory_size(c.bytes), c.text) << c.bytes;
}

TEST(MemoryGuard, RefusesWhatDoesNotFitIntoEightyFivePercent) {
  // 85 percent of 4 GiB is 3.4 GiB, so weights of 4 GiB are refused even though they equal the
  // memory available.
  EXPECT_EQ(check_model_memory(4 * kGiB, 4096, 4 * kGiB),
            "not enough memory: this model needs ~4.0 GB (weights + 4096-token KV cache) but only ~3.4 GB is usable. "
            "Close other apps, pick a smaller model, or lower the context window.");
  EXPECT_EQ(check_model_memory(kGiB, 4096, 4 * kGiB), std::nullopt);
  // Needed saturates rather than wrapping round to a small number.
  EXPECT_NE(check_model_memory(UINT64_MAX, 4096, UINT64_MAX), std::nullopt);
  EXPECT_EQ(usable_memory(0), 0u);
  EXPECT_EQ(usable_memory(100), 85u);
}

// The value counts as kB with or without the unit, so 4096 means 4096 * 1024 bytes. The first
// matching line wins, and a line ending in CR LF is accepted. A fraction, another unit, a missing
// number or a missing line all give no value, which is different from zero bytes.
TEST(MemoryGuard, AvailableMemoryComesFromMeminfo) {
  struct Case {
    std::string meminfo;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"MemTotal:  8000000 kB\nMemAvailable:    4194304 kB\n", 4 * kGiB},
      {"MemAvailable: 4096\r\n", 4096ull * 1024},
      {"MemAvailable:\t12 kB\nMemAvailable: 99 kB\n", 12ull * 1024},
      {"MemTotal: 8000000 kB\n", std::nullopt},
      {"MemAvailable: 3.4 GB\n", std::nullopt},
      {"MemAvailable:\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedSeams seams(SeamOverrides{.read_meminfo = [&] { return c.meminfo; }});
    EXPECT_EQ(mem_available_bytes(), c.bytes) << c.meminfo;
  }
}

// A value the runtime refuses is said once, naming the value it uses instead; unset and empty
// stay quiet.
TEST(LlamaSettings, RefusedValuesAreSaidWithTheValueUsed) {
  // A fixed processor count makes the fallback named in the thread messages predictable on any
  // machine.
  ScopedSeams seams(SeamOverrides{.cpu_count = [] { return 7u; }});
  // A clamped value is quiet, as the micro-batch of 8 shows; only a refused one is reported. "00"
  // is refused because it reads as zero.
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    std::optional<std::string> said;  // none: quiet
  };
  const Case cases[] = {
      {"CORVANE_MAX_LOADED_MODELS", std::nullopt, std::nullopt},
      {"CORVANE_MAX_LOADED_MODELS", "", std::nullopt},
      {"CORVANE_MAX_LOADED_MODELS", "4", std::nullopt},
      {"CORVANE_MAX_LOADED_MODELS", "00", "CORVANE_MAX_LOADED_MODELS=00 is not a whole number above 0; using 3"},
      {"CORVANE_UBATCH", "lots", "CORVANE_UBATCH=lots is not a whole number below 2^32; using 512"},
      {"CORVANE_UBATCH", "8", std::nullopt},
      {"CORVANE_THREADS", "-2", "CORVANE_THREADS=-2 is not a whole number above 0 and below 2^32; using 7"},
      // No thread at all is refused as an unreadable value is.
      {"CORVANE_THREADS", "0", "CORVANE_THREADS=0 is not a whole number above 0 and below 2^32; using 7"},
      {"CORVANE_GPU_LAYERS", "4294967297", "CORVANE_GPU_LAYERS=4294967297 is not a whole number below 2^32; using 0"},
      {"CORVANE_CONTEXT", "\t8192\n", std::nullopt},
      {"CORVANE_CONTEXT", "8k", "CORVANE_CONTEXT=8k is not a whole number; using 4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
    ScopedEnv env(c.variable, c.value);
    // Capture begins anew for each case, before the setting is read, so that the count below
    // covers this case alone.
    ScopedStatusCapture status;
    const std::string name = c.variable;
    // Only the status line matters here, so the returned settings are dropped.
    if (name == "CORVANE_MAX_LOADED_MODELS") (void)max_loaded_models();
    if (name == "CORVANE_UBATCH") (void)llama_ubatch();
    if (name == "CORVANE_THREADS") (void)llama_threads();
    if (name == "CORVANE_GPU_LAYERS") (void)gpu_layers();
    if (name == "CORVANE_CONTEXT") (void)context_size_from_env();
    const auto lines = status.lines();
    if (!c.said) {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
      // A quiet case has no line to look at, so the checks below must be skipped.
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // The text is searched for inside the line, which leaves room for whatever the status output
    // puts around it.
    EXPECT_NE(lines[0].find(*c.said), std::string::npos) << lines[0];
  }
}

}  // namespace
}  // namespace corvane::llm::llama
