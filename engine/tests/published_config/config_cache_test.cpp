/*
 * Drives the on-disk configuration cache through a real file and checks what comes back. The
 * fixture points CORVANE_HOME into a temporary directory, so the writer, the two readers and the
 * tests' own file helpers all meet at one path, config-cache.json. One reader wants a matching
 * key, while the other takes whatever entry the file holds. The parser is also tested alone on
 * literal text, which separates format rules from file handling.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "published_config/config_cache.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::published_config {
namespace {

// Keeps the permission bits along with set-id and sticky bits. A failed stat gives 0, which
// matches neither mode expected below, so a missing path fails the check.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The text deliberately holds an alternative member name, an unknown member and a secret
// reference, which the write test then looks for in the file.
ResolvedConfig sample_config() {
  auto config = read_resolved_config(
      R"({"configId":"cfg-1","version":"7","models":[{"id":"m","apiKey":"${OPENAI}"}],"memoryEnabled":false,
          "headlessNoDownload":true,"unmodelled":true})");
  // The streamed part runs only when the check fails, so error() is not called on a good result.
  EXPECT_TRUE(config) << config.error().message();
  return config ? *config : ResolvedConfig{};
}

class ConfigCache : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path file() const { return home() / "config-cache.json"; }

  // Must stay ahead of home_, whose initialiser builds its path from dir_.
  testing::TempDir dir_;
  ScopedEnv home_{"CORVANE_HOME", (dir_ / "home").string()};
};

TEST_F(ConfigCache, WrittenEntryReadsBackByKeyOwnerOnly) {
  EXPECT_FALSE(read_config_cache_entry("k"));
  EXPECT_FALSE(load_cached_config());

  // Directory and file exist beforehand with wider modes, so the later 0600 and 0700 checks prove
  // that writing tightens what is already there.
  std::filesystem::create_directories(home());
  std::filesystem::permissions(home(), std::filesystem::perms(0755));
  testing::write_text(file(), "old");
  std::filesystem::permissions(file(), std::filesystem::perms(0644));

  const ResolvedConfig config = sample_config();
  write_config_cache("cfg-1|default", 1700000000, "\"etag-1\"", config);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(home()), 0700u);

  const std::string text = testing::read_text(file());
  // rfind with position 0 is a starts-with test. It pins the member order and the escaping of the
  // quotes that belong to the etag.
  EXPECT_EQ(text.rfind(R"({"key":"cfg-1|default","fetched_at":1700000000,"etag":"\"etag-1\"","config":{"configId":"cfg-1",)", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Written from the typed document: the unmodelled member is gone, the alternative name is
  // written under its primary one, and secret references stay references.
  EXPECT_EQ(text.find("unmodelled"), std::string::npos);
  EXPECT_EQ(text.find("headlessNoDownload"), std::string::npos);
  EXPECT_NE(text.find(R"("completeHeadless":true)"), std::string::npos);
  EXPECT_NE(text.find("${OPENAI}"), std::string::npos);

  auto entry = read_config_cache_entry("cfg-1|default");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (CacheEntry{"cfg-1|default", 1700000000, "\"etag-1\"", config}));
  EXPECT_FALSE(read_config_cache_entry("cfg-2|default"));
  auto loaded = load_cached_config();  // whatever the key
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->first, config);
  EXPECT_EQ(loaded->second, 1700000000);
}

TEST(ConfigCacheFormat, ParsesLenientlyAtTheTopOnly) {
  const std::string config = R"({"configId":"c"})";
  struct Row {
    const char* name;
    std::string text;
    bool ok;
  };
  for (const auto& row : {
           // An array is read by position as key, time, etag, config, so exactly four elements
           // pass. The time must be a whole JSON number in signed 64 bits: -5 passes, while
           // 9223372036854775808 is one above the maximum.
           Row{"no etag", R"({"key":"k","fetched_at":5,"config":)" + config + "}", true},
           Row{"extra member", R"({"key":"k","fetched_at":-5,"x":{"y":[1]},"config":)" + config + "}", true},
           Row{"surrounding white space", " \n{\"key\":\"k\",\"fetched_at\":5,\"config\":" + config + "}\r\n\t", true},
           Row{"array of four", R"(["k",5,"e",)" + config + "]", true},
           Row{"array of three", R"(["k",5,"e"])", false},
           Row{"array of five", R"(["k",5,"e",)" + config + ",1]", false},
           Row{"fraction", R"({"key":"k","fetched_at":5.5,"config":)" + config + "}", false},
           Row{"digits as text", R"({"key":"k","fetched_at":"5","config":)" + config + "}", false},
           Row{"null time", R"({"key":"k","fetched_at":null,"config":)" + config + "}", false},
           Row{"beyond 64 bits", R"({"key":"k","fetched_at":9223372036854775808,"config":)" + config + "}", false},
           Row{"two keys", R"({"key":"k","key":"k","fetched_at":5,"config":)" + config + "}", false},
           Row{"trailing text", R"({"key":"k","fetched_at":5,"config":)" + config + "}x", false},
           Row{"no config", R"({"key":"k","fetched_at":5})", false},
           Row{"config member twice under its two names",
               R"({"key":"k","fetched_at":5,"config":{"completeHeadless":true,"headlessNoDownload":true}})", false},
       }) {
    auto entry = parse_cache_entry(row.text);
    EXPECT_EQ(entry.has_value(), row.ok) << row.name << ": " << (entry ? "" : entry.error().message());
  }
}

TEST_F(ConfigCache, UnreadableFilesReadAsNoCache) {
  // Three kinds of damage: a time of the wrong type, an object cut short, and bytes that are not
  // UTF-8.
  for (const std::string text : {"{\"key\":\"k\",\"fetched_at\":\"1\",\"config\":{}}", "{\"key\":\"k\"", "\xff\xfe"}) {
    testing::write_text(file(), text);
    EXPECT_FALSE(read_config_cache_entry("k"));
    EXPECT_FALSE(load_cached_config());
  }
}

TEST_F(ConfigCache, AFailedWriteIsSilent) {
  write_config_cache("k", 1, "", sample_config());
  testing::ScopedUnwritableDir locked(home());
  if (!locked.ok()) GTEST_SKIP() << "cannot make a directory unwritable here";
  // Capturing begins after the good write, so only the failing one is observed.
  ScopedStatusCapture status;
  write_config_cache("other", 2, "", {});
  EXPECT_TRUE(status.lines().empty());
  auto entry = read_config_cache_entry("k");  // the previous entry, whole
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fetched_at, 1);
}

}  // namespace
}  // namespace corvane::published_config
