#include "agent/records/checkpoint_journal.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "platform/process.h"
#include "secrets/vault_key.h"
#include "support/temp_dir.h"
#include "support/temp_workspace.h"

namespace corvane::agent {
namespace {

using corvane::testing::TempDir;
using corvane::testing::TempWorkspace;
using corvane::testing::read_text;
using corvane::testing::write_text;

unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Decrypts a sealed journal with Python's own AES-GCM and the engine's vault key file: each
// record ("CRVNCP1:" and base64, one a line) on its own, their lines joined.
std::string python_unseal(const std::filesystem::path& journal) {
  const char* script = R"(import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = open(sys.argv[1], 'rb').read()
records = [r for r in open(sys.argv[2], 'rb').read().split(b'\n') if r]
opened = []
for record in records:
    assert record.startswith(b'CRVNCP1:'), record[:8]
    raw = base64.b64decode(record[8:])
    opened.append(AESGCM(key).decrypt(raw[:12], raw[12:], None).decode('utf-8'))
sys.stdout.write('\n'.join(opened))
)";
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c", script,
               (config::resolve_data_dir("CORVANE_CATALOG_DIR", "catalog") / "secret.key").string(), journal.string()};
  spec.environment = platform::current_environment();
  auto ran = platform::run_process(spec);
  if (!ran || ran->exit_code != 0) return "python failed: " + (ran ? ran->stderr_text : ran.error().message());
  return ran->stdout_text;
}

TEST(CheckpointJournalTest, RecordsNewFilesAndChainedEditsSealed) {
  TempDir checkpoints;
  TempWorkspace workspace;
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  ASSERT_TRUE(journal.key.has_value());
  EXPECT_EQ(journal.file, checkpoints.path() / records::workspace_checkpoint_key(workspace.root()) / "journal.jsonl");
  EXPECT_TRUE(journal.checkpoints.empty());

  records::seal_checkpoint(journal, workspace.root(), "new.txt");
  workspace.file("src/a.txt", "one\n");
  records::seal_checkpoint(journal, workspace.root(), "src/a.txt");
  workspace.file("src/a.txt", "two\n");
  records::seal_checkpoint(journal, workspace.root(), "./src/a.txt");
  const std::vector<records::Checkpoint> expected = {
      {"new.txt", false, ""}, {"src/a.txt", true, "one\n"}, {"./src/a.txt", true, "two\n"}};
  EXPECT_EQ(journal.checkpoints, expected);

  // Stored sealed, owner-only, and readable again by the next run.
  EXPECT_EQ(read_text(journal.file).substr(0, 8), "CRVNCP1:");
  EXPECT_EQ(file_mode(journal.file), 0600u);
  EXPECT_EQ(records::open_checkpoint_journal(checkpoints.path(), workspace.root()).checkpoints, expected);
  EXPECT_EQ(python_unseal(journal.file),
            "{\"path\":\"new.txt\",\"existed\":false,\"before\":\"\"}\n"
            "{\"path\":\"src/a.txt\",\"existed\":true,\"before\":\"one\\n\"}\n"
            "{\"path\":\"./src/a.txt\",\"existed\":true,\"before\":\"two\\n\"}");
}

TEST(CheckpointJournalTest, PathsOutsideTheWorkspaceTakeNoCheckpoint) {
  TempDir checkpoints;
  TempWorkspace workspace;
  write_text(workspace.outside() / "secret.txt", "outside text");
  workspace.link("out", workspace.outside());
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  for (const std::string& path : std::vector<std::string>{"../x", (workspace.outside() / "secret.txt").string(), "out/secret.txt"}) {
    records::seal_checkpoint(journal, workspace.root(), path);
    EXPECT_TRUE(journal.checkpoints.empty()) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(journal.file));
}

TEST(CheckpointJournalTest, PlainJournalLosesOnlyItsCorruptLines) {
  TempDir checkpoints;
  TempWorkspace workspace;
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  write_text(journal.file,
             "{\"path\":\"a\",\"existed\":true,\"before\":\"x\",\"extra\":1}\r\n"
             "{\"path\":\"b\",\"existed\n"
             "\n"
             "{\"path\":\"c\",\"existed\":\"yes\",\"before\":\"\"}\n"
             "{\"path\":\"d\",\"existed\":false,\"before\":\"\"}");
  records::CheckpointJournal reopened = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  EXPECT_EQ(reopened.checkpoints, (std::vector<records::Checkpoint>{{"a", true, "x"}, {"d", false, ""}}));
  EXPECT_FALSE(reopened.unopened_content);

  // The next checkpoint rewrites it sealed with the valid records kept.
  records::seal_checkpoint(reopened, workspace.root(), "e");
  EXPECT_EQ(read_text(reopened.file).substr(0, 8), "CRVNCP1:");
  EXPECT_EQ(records::open_checkpoint_journal(checkpoints.path(), workspace.root()).checkpoints.size(), 3u);
}

// Six edits of a file over the bound once made a journal of six whole copies: now each is a
// line without its text, and the action still takes its checkpoint.
TEST(CheckpointJournalTest, FileOverTheBoundIsRecordedWithoutItsText) {
  TempDir checkpoints;
  TempWorkspace workspace;
  workspace.file("big.txt", std::string(records::kMaxCheckpointBytes + 1, 'b'));
  workspace.file("edge.txt", std::string(records::kMaxCheckpointBytes, 'e'));
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  for (int edit = 0; edit < 6; ++edit) records::seal_checkpoint(journal, workspace.root(), "big.txt");
  records::seal_checkpoint(journal, workspace.root(), "edge.txt");
  ASSERT_EQ(journal.checkpoints.size(), 7u);
  EXPECT_EQ(journal.checkpoints.front(), (records::Checkpoint{"big.txt", true, "", true}));
  EXPECT_EQ(journal.checkpoints.back().before.size(), records::kMaxCheckpointBytes);
  EXPECT_LT(std::filesystem::file_size(journal.file), 2 * records::kMaxCheckpointBytes);
  EXPECT_EQ(records::open_checkpoint_journal(checkpoints.path(), workspace.root()).checkpoints, journal.checkpoints);
  EXPECT_EQ(records::render_checkpoint_lines({journal.checkpoints.front()}),
            R"({"path":"big.txt","existed":true,"before":"","note":"too large to keep"})");
}

TEST(CheckpointJournalTest, OldestCheckpointsGoOnceTheJournalPassesItsBound) {
  TempDir checkpoints;
  TempWorkspace workspace;
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  journal.key.reset();  // the bound is the same sealed; plain keeps the test quick
  const std::size_t edits = records::kMaxJournalBytes / records::kMaxCheckpointBytes + 2;
  for (std::size_t edit = 0; edit < edits; ++edit) {
    workspace.file("f.txt", std::string(records::kMaxCheckpointBytes - 100, static_cast<char>('a' + edit)));
    records::seal_checkpoint(journal, workspace.root(), "f.txt");
  }
  EXPECT_LT(journal.checkpoints.size(), edits);
  EXPECT_EQ(journal.checkpoints.back().before.front(), static_cast<char>('a' + edits - 1));
  EXPECT_LE(records::render_checkpoint_lines(journal.checkpoints).size(), records::kMaxJournalBytes);
  EXPECT_EQ(records::open_checkpoint_journal(checkpoints.path(), workspace.root()).checkpoints.size(),
            journal.checkpoints.size());
}

// Sealed, the bound holds on the bytes written (sealed text is a third longer than the plain
// form it was once counted on), and every checkpoint is a record appended, not the whole
// journal sealed again.
TEST(CheckpointJournalTest, TheSealedJournalStaysInItsBoundAndGrowsByAppending) {
  TempDir checkpoints;
  TempWorkspace workspace;
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  ASSERT_TRUE(journal.key.has_value());
  workspace.file("small.txt", "one");
  records::seal_checkpoint(journal, workspace.root(), "small.txt");
  const std::string first = read_text(journal.file);
  EXPECT_EQ(first.find('\n'), std::string::npos) << "a journal written whole is one record";
  workspace.file("small.txt", "two");
  records::seal_checkpoint(journal, workspace.root(), "small.txt");
  const std::string second = read_text(journal.file);
  EXPECT_TRUE(second.starts_with(first + "\nCRVNCP1:")) << "the second record is appended";
  EXPECT_EQ(python_unseal(journal.file), "{\"path\":\"small.txt\",\"existed\":true,\"before\":\"one\"}\n"
                                         "{\"path\":\"small.txt\",\"existed\":true,\"before\":\"two\"}");

  // Edits of a file just under the per-file bound, more than the journal holds.
  const std::size_t edits = records::kMaxJournalBytes / records::kMaxCheckpointBytes + 2;
  for (std::size_t edit = 0; edit < edits; ++edit) {
    workspace.file("f.txt", std::string(records::kMaxCheckpointBytes - 100, static_cast<char>('a' + edit)));
    records::seal_checkpoint(journal, workspace.root(), "f.txt");
    EXPECT_LE(std::filesystem::file_size(journal.file), records::kMaxJournalBytes) << "after edit " << edit;
  }
  EXPECT_LT(journal.checkpoints.size(), edits + 2);
  EXPECT_EQ(journal.checkpoints.back().before.front(), static_cast<char>('a' + edits - 1));
  EXPECT_EQ(records::open_checkpoint_journal(checkpoints.path(), workspace.root()).checkpoints, journal.checkpoints);
}

// Without a vault key nothing needs the whole journal rewritten: a checkpoint is one more line.
TEST(CheckpointJournalTest, PlainJournalGrowsByAppending) {
  TempDir checkpoints;
  TempWorkspace workspace;
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  journal.key.reset();
  write_text(journal.file, "{\"path\":\"a\",\"existed\":false,\"before\":\"\"}");
  const auto inode = [&] {
    struct stat info {};
    ::stat(journal.file.c_str(), &info);
    return info.st_ino;
  };
  const auto before = inode();
  workspace.file("b.txt", "bee");
  records::seal_checkpoint(journal, workspace.root(), "b.txt");
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(records::parse_checkpoint_lines(read_text(journal.file)),
            (std::vector<records::Checkpoint>{{"a", false, ""}, {"b.txt", true, "bee"}}));
}

TEST(CheckpointJournalTest, JournalOfAnotherKeyOpensEmptyAndSurvives) {
  TempDir checkpoints;
  TempWorkspace workspace;
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  auto foreign = secrets::encrypt_vault_secret(std::string(32, '\x07'), "{\"path\":\"old\",\"existed\":false,\"before\":\"\"}");
  ASSERT_TRUE(foreign.has_value());
  const std::string foreign_bytes = "CRVNCP1:" + *foreign;
  write_text(journal.file, foreign_bytes);

  records::CheckpointJournal reopened = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  EXPECT_TRUE(reopened.checkpoints.empty());
  EXPECT_TRUE(reopened.unopened_content);
  records::seal_checkpoint(reopened, workspace.root(), "new.txt");
  records::seal_checkpoint(reopened, workspace.root(), "other.txt");
  EXPECT_EQ(read_text(reopened.file.string() + ".corrupt"), foreign_bytes);
  EXPECT_FALSE(std::filesystem::exists(reopened.file.string() + ".2.corrupt"));
  EXPECT_EQ(records::open_checkpoint_journal(checkpoints.path(), workspace.root()).checkpoints.size(), 2u);

  // Tampered content is set aside the same way.
  std::string tampered = read_text(reopened.file);
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  write_text(reopened.file, tampered);
  records::CheckpointJournal damaged = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  EXPECT_TRUE(damaged.checkpoints.empty());
  records::seal_checkpoint(damaged, workspace.root(), "x");
  EXPECT_EQ(read_text(reopened.file.string() + ".2.corrupt"), tampered);
}

TEST(CheckpointJournalTest, WorkspaceKeyFollowsTheCanonicalPath) {
  TempWorkspace workspace;
  std::filesystem::create_symlink(workspace.root(), workspace.outside() / "alias");
  std::string key = records::workspace_checkpoint_key(workspace.root());
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(records::workspace_checkpoint_key(workspace.outside() / "alias"), key);
  EXPECT_NE(records::workspace_checkpoint_key(workspace.outside()), key);
  // A path that does not resolve is hashed as given.
  EXPECT_EQ(records::workspace_checkpoint_key("/no/such/workspace"),
            records::workspace_checkpoint_key("/no/such/workspace"));
}

TEST(CheckpointJournalTest, CheckpointsDirectoryFollowsItsVariable) {
  TempDir dir;
  ScopedEnv variable("CORVANE_CHECKPOINTS_DIR", dir.path().string());
  EXPECT_EQ(records::checkpoints_dir(), dir.path());
}

}  // namespace
}  // namespace corvane::agent
