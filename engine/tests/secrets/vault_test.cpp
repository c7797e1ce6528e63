/*
 * Runs the vault key file, the cipher for single secrets, the env-vault.json store and the secret
 * name rules, with real files where they touch disk. Each VaultTest gets its own temporary home
 * through CORVANE_HOME, because the functions under test take no path and find their files through
 * the environment. Values then flow from the key into encrypt_vault_secret, into the stored JSON,
 * and back out through the load, get and lookup calls. Several tests plant or damage a file first,
 * then check both the returned result and what is left on disk.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "secrets/env_vault.h"
#include "secrets/vault_key.h"
#include "config/data_dirs.h"
#include "core/base64.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "support/planted_file.h"
#include "support/temp_dir.h"

namespace corvane::secrets {
namespace {

namespace fs = std::filesystem;

class VaultTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir home_;
  // Must stay below home_: its initializer reads that path, and reverse destruction ends the
  // override before the directory object goes.
  ScopedEnv home_env_{"CORVANE_HOME", home_.path().string()};
  // key_path() assumes the catalog sits under the home, which holds only while no separate catalog
  // directory is set.
  ScopedEnv catalog_env_{"CORVANE_CATALOG_DIR", std::nullopt};
  fs::path key_path() const { return home_.path() / "catalog" / "secret.key"; }
};

// As the engine writes its key and vault: owner-only.
void write_private(const fs::path& path, const std::string& text) {
  corvane::testing::write_text(path, text);
  // Replaces the whole mode, so the file ends at 0600 whatever the umask. With a looser mode the
  // file would be refused for its permissions and its contents would never be tested.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Keeps only the permission bits. If stat fails, the zeroed struct gives 0, which matches none of
// the expected modes, so an absent file fails the check.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST_F(VaultTest, KeyIsCreatedOnceOwnerOnlyAndReusedAfterwards) {
  auto first = load_or_create_vault_key();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(mode_of(key_path()), 0600u);
  // The file is exactly as long as the key in memory, which leaves no room for a text encoding or
  // a trailing newline.
  EXPECT_EQ(fs::file_size(key_path()), 32u);
  auto second = load_or_create_vault_key();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->view(), second->view());
  // No temporary file is left beside the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_path().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(VaultTest, AKeyFileThatCannotBeUsedIsReportedAndNeverReplaced) {
  // One byte short of the 32 a key needs, in a file with an acceptable mode, so the length is the
  // only thing left to reject.
  write_private(key_path(), std::string(31, 'k'));
  auto corrupt = load_or_create_vault_key();
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(corrupt.error().message(), "corrupt secret key at " + key_path().string());
  EXPECT_EQ(corvane::testing::read_text(key_path()), std::string(31, 'k'));

  // A key that exists but cannot be read is an error too, not a reason for a new key.
  fs::remove(key_path());
  // A directory cannot be read as a file by any user, whereas cleared permission bits would not
  // stop a test run as root.
  fs::create_directory(key_path());
  auto unreadable = load_or_create_vault_key();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(key_path()));
}

// A key that could have been planted or read by others is never used and never replaced:
// not a link to a world-readable file, not a FIFO (which would block, then take whatever
// another process writes), not a loose mode, not another user's file.
TEST_F(VaultTest, AKeyFileThatOthersCouldPlantOrReadIsRefusedAndLeftAlone) {
  for (const auto& kind : corvane::testing::planted_kinds()) {
    SCOPED_TRACE(kind.name);
    // The content is a full 32 bytes, so a length check would pass it and the refusal has to come
    // from the file's kind, mode or owner.
    ASSERT_TRUE(corvane::testing::plant(kind, key_path(), std::string(32, 'k'), home_.path()));
    auto key = load_or_create_vault_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), EngineError::Kind::Io);
    EXPECT_EQ(key.error().message(), "refusing " + key_path().string() + ": " + kind.reason);
    struct stat info {};
    // lstat describes the entry itself. stat would follow the link and report its target, so
    // S_ISLNK could never be true.
    ASSERT_EQ(::lstat(key_path().c_str(), &info), 0);  // still there, as it was
    EXPECT_EQ(S_ISLNK(info.st_mode), kind.name == "link");
    EXPECT_EQ(S_ISFIFO(info.st_mode), kind.name == "fifo");
  }
}

TEST_F(VaultTest, AVaultThatOthersCouldPlantOrReadIsNotReadAndSaidOnce) {
  auto key = load_or_create_vault_key();
  ASSERT_TRUE(key);
  // Encrypted under the real key, so the planted vault would load if it were accepted; an empty
  // result then means it was refused.
  auto stored = encrypt_vault_secret(key->view(), "value");
  ASSERT_TRUE(stored);
  const fs::path path = home_.path() / "env-vault.json";
  for (const auto& kind : corvane::testing::planted_kinds()) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(corvane::testing::plant(kind, path, R"({"c":{"N":")" + *stored + R"("}})", home_.path() / "out"));
    ScopedStatusCapture status;
    EXPECT_TRUE(load_env_vault().empty());
    EXPECT_TRUE(load_env_vault().empty());
    // Two loads of the same file give one line, yet the next kind planted at the same path must
    // give a line of its own.
    EXPECT_EQ(status.lines().size(), 1u);
    EXPECT_NE(status.lines().at(0).find("refusing " + path.string() + ": " + kind.reason), std::string::npos);
  }
}

TEST_F(VaultTest, ConcurrentFirstUsesAgreeOnOneKey) {
  // Sized before the threads start, since each holds a reference to its element and growth would
  // invalidate it. No lock is needed because each thread writes only its own slot.
  std::vector<std::string> keys(8);
  {
    // The jthreads join when this block closes, so the keys are compared only after the last
    // write.
    std::vector<std::jthread> threads;
    for (auto& key : keys) {
      threads.emplace_back([&key] {
        auto loaded = load_or_create_vault_key();
        if (loaded) key = std::string(loaded->view());
      });
    }
  }
  for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
  // A failed load leaves its slot empty, and eight empty strings would agree; the size check rules
  // that out.
  EXPECT_EQ(keys[0].size(), 32u);
}

TEST(VaultCipherTest, RoundTripsAndReportsEachFailure) {
  const std::string key(32, 'K');
  auto a = encrypt_vault_secret(key, "sk-live-1234");
  auto b = encrypt_vault_secret(key, "sk-live-1234");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(decrypt_vault_secret(key, *a), "sk-live-1234");
  EXPECT_EQ(decrypt_vault_secret(key, *b + "\n"), "sk-live-1234");
  // These 28 bytes are the overhead added even to an empty secret. The 27-byte row below is
  // therefore shorter than any real result, yet it reports a failed decryption; only the 12-byte
  // row is "too short".
  EXPECT_EQ(base64_decode(*encrypt_vault_secret(key, ""))->size(), 28u);
  EXPECT_EQ(encrypt_vault_secret("short", "x").error(), EngineError::ai("encrypt failed"));

  std::string tampered = *base64_decode(*a);
  tampered[14] ^= 1;
  // Encryption accepts bytes that are not UTF-8; the text is checked only on decryption.
  std::string not_utf8 = *encrypt_vault_secret(key, "\xff\xfe");
  struct Row {
    std::string name, stored, key, error;
  } rows[] = {
      {"not base64", "***", key, "bad secret encoding: "},
      {"12 bytes", base64_encode(std::string(12, 'n')), key, "secret too short"},
      {"13 bytes", base64_encode(std::string(13, 'n')), key, "decrypt failed (wrong key or tampered secret)"},
      {"27 bytes", base64_encode(std::string(27, 'n')), key, "decrypt failed (wrong key or tampered secret)"},
      {"tampered", base64_encode(tampered), key, "decrypt failed (wrong key or tampered secret)"},
      {"wrong key", *a, std::string(32, 'X'), "decrypt failed (wrong key or tampered secret)"},
      {"not UTF-8", not_utf8, key, "secret is not valid UTF-8"},
  };
  for (const auto& row : rows) {
    auto result = decrypt_vault_secret(row.key, row.stored);
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Ai) << row.name;
    // rfind from position 0 is a prefix test, needed because the base64 error carries further
    // detail after its colon.
    EXPECT_EQ(result.error().message().rfind(row.error, 0), 0u) << row.name << ": " << result.error().message();
  }
}

TEST_F(VaultTest, StoresScopesAndWritesTheDocumentedFormat) {
  // The call succeeds but keeps two of the four entries: 9bad starts with a digit and EMPTY has no
  // value.
  ASSERT_TRUE(store_env_vault_secrets("cfg-b", {{"OPENAI_KEY", "sk-one"}, {"abc", "lower"}, {"9bad", "x"}, {"EMPTY", ""}}));
  ASSERT_TRUE(store_env_vault_secrets("cfg-a", {{"TOKEN", "t-1"}}));
  EXPECT_EQ(get_env_vault_secret("cfg-b", "OPENAI_KEY"), "sk-one");
  EXPECT_EQ(get_env_vault_secret("cfg-b", "9bad"), std::nullopt);
  EXPECT_EQ(get_env_vault_secret("cfg-x", "TOKEN"), std::nullopt);
  EXPECT_EQ(list_env_vault_names("cfg-b"), (std::vector<std::string>{"OPENAI_KEY", "abc"}));

  fs::path path = home_.path() / "env-vault.json";
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(home_.path()), 0700u);
  std::string text = corvane::testing::read_text(path);
  EXPECT_EQ(text.find("sk-one"), std::string::npos);
  // cfg-a was stored second but is written first, so the order in the file does not follow the
  // order of the calls.
  EXPECT_EQ(text.rfind("{\n  \"cfg-a\": {\n    \"TOKEN\": \"", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');

  {
    CurrentVaultScope scope("cfg-a");
    EXPECT_EQ(lookup_vault_secret("TOKEN"), "t-1");
  }
  EXPECT_EQ(lookup_vault_secret("TOKEN"), std::nullopt);

  // Nothing storable removes the scope; other scopes stay.
  ASSERT_TRUE(store_env_vault_secrets("cfg-b", {{"1x", "v"}, {"OK", ""}}));
  // A store replaces its scope instead of merging into it: OPENAI_KEY and abc from the first call
  // are gone too.
  EXPECT_EQ(load_env_vault().count("cfg-b"), 0u);
  ASSERT_TRUE(store_env_vault_secrets("cfg-a", {}));
  EXPECT_EQ(corvane::testing::read_text(path), "{}");
}

TEST_F(VaultTest, DuplicateMembersReplaceEarlierOnesAndMalformedFilesReadEmpty) {
  auto key = load_or_create_vault_key();
  ASSERT_TRUE(key);
  std::string stored = *encrypt_vault_secret(key->view(), "second");
  fs::path path = home_.path() / "env-vault.json";
  // "old" is not an encrypted value, so the lookup can succeed only if the later member wins.
  write_private(path, R"({"c":{"N":"old","N":")" + stored + R"("}})");
  EXPECT_EQ(get_env_vault_secret("c", "N"), "second");
  // Wrong types at each of the three levels, text after the closing brace, and a byte that is not
  // UTF-8. One bad value empties the whole result; nothing is loaded in part.
  for (std::string bad : {"[]", R"({"c":[]})", R"({"c":{"N":1}})", R"({"c":{}} x)", "\xff"}) {
    write_private(path, bad);
    EXPECT_TRUE(load_env_vault().empty()) << bad;
  }
}

// Kept as every damaged file is, numbered and bounded beside it.
TEST_F(VaultTest, AnUnreadableVaultIsKeptAsideNotOverwritten) {
  fs::path path = home_.path() / "env-vault.json";
  // Both rounds share one home, so the second finds env-vault.json.corrupt taken and must move on
  // to number 2. The name is part of the damaged text, which ties each kept file to its own round.
  for (const std::string aside : {"env-vault.json.corrupt", "env-vault.json.2.corrupt"}) {
    const std::string damaged = "{\"cfg\": {\"A\": \"trunc" + aside;
    write_private(path, damaged);
    ScopedStatusCapture status;
    ASSERT_TRUE(store_env_vault_secrets("cfg-new", {{"B", "value-b"}}));
    EXPECT_EQ(get_env_vault_secret("cfg-new", "B"), "value-b");
    EXPECT_EQ(corvane::testing::read_text(home_.path() / aside), damaged);
    ASSERT_EQ(status.lines().size(), 1u);
    EXPECT_NE(status.lines()[0].find(path.string() + " could not be read; kept it as " +
                                     (home_.path() / aside).string() + " and started a new vault"),
              std::string::npos)
        << status.lines()[0];
  }
}

TEST(SecretNameTest, Rules) {
  for (std::string name : {"A", "_", "a1", "OPENAI_API_KEY", "_x_9"}) EXPECT_TRUE(is_valid_secret_name(name)) << name;
  // "é" is a letter but not an ASCII one, so it is refused like the punctuation.
  for (std::string name : {"", "1A", "A-B", "A B", "é", "A.B"}) EXPECT_FALSE(is_valid_secret_name(name)) << name;
}

}  // namespace
}  // namespace corvane::secrets
