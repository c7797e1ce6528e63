/*
 * Runs the BLAKE3 file digest and the model file check against files written to a temporary
 * directory. Expected digests come from three sides: a fixed literal, the in-memory hash of the
 * same bytes, and an outside program run as a child process. The multi-megabyte pattern feeds both
 * digest tests, so reading a file in pieces must give the same result as hashing it whole.
 * Failures are held to their exact message for the digest, and to a plain false for the check.
 */
#include "model/downloads/file_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/digest.h"
#include "platform/process.h"
#include "support/gguf_bytes.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using published_config::ModelArtifactKind;
using published_config::ModelSource;

// 3 MiB and a little more of a byte pattern that never repeats on a block boundary.
std::string three_mib_pattern() {
  // The 17 extra bytes make the length 3145745, so a reader that takes power-of-two blocks ends on
  // a short one.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The product alone repeats every 256 bytes; the quotient shifts it by one every 4099, so byte
  // 8192 is 1 where byte 0 is 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return bytes;
}

// The first word a digest program prints for `path`; none when the program is not installed.
std::optional<std::string> peer_digest(const std::string& program, const fs::path& path) {
  auto run = platform::run_process({.argv = {program, path.string()}, .environment = platform::current_environment()},
                                   {.timeout = std::chrono::seconds(30)});
  // A program that starts but exits with an error gives none too, not only one that is absent.
  if (!run || run->exit_code != 0) return std::nullopt;
  // Without a space in the output, find gives npos and the whole text is returned, line break
  // included.
  return run->stdout_text.substr(0, run->stdout_text.find(' '));
}

TEST(FileDigest, Blake3OfAFileIsItsContentsHash) {
  testing::TempDir dir;
  testing::write_text(dir / "abc", "abc");
  EXPECT_EQ(blake3_file_digest(dir / "abc").value(),
            "b3:6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");

  const std::string bytes = three_mib_pattern();
  testing::write_text(dir / "weights.bin", bytes);
  const std::string digest = blake3_file_digest(dir / "weights.bin").value();
  EXPECT_EQ(digest, "b3:" + to_hex(blake3(bytes)));
  if (auto peer = peer_digest("b3sum", dir / "weights.bin")) {
    EXPECT_EQ(digest, "b3:" + *peer);
  } else {
    // A missing peer fails the test instead of skipping the comparison unnoticed.
    ADD_FAILURE() << "b3sum is not installed (the bootstrap installs it)";
  }
}

TEST(FileDigest, UnreadableFilesGiveTheHashText) {
  testing::TempDir dir;
  auto missing = blake3_file_digest(dir / "missing.gguf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "hash " + (dir / "missing.gguf").string() + ": No such file or directory");
  // On Linux a directory can be opened for reading and only the read fails, so this reaches a
  // later error than the missing file does.
  auto directory = blake3_file_digest(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "hash " + dir.path().string() + ": Is a directory");
}

TEST(FileDigest, VerifyChecksTheMagicAndTheDeclaredSha256) {
  testing::TempDir dir;
  const std::string weights = testing::gguf_bytes(three_mib_pattern());
  testing::write_text(dir / "model.gguf", weights);
  testing::write_text(dir / "model.onnx", "onnx bytes");
  const std::string hex = to_hex(sha256(weights));
  auto peer = peer_digest("sha256sum", dir / "model.gguf");
  // Must stop the test here, because the next line dereferences the optional.
  ASSERT_TRUE(peer) << "sha256sum is not installed";
  EXPECT_EQ(*peer, hex);
  std::string upper = hex;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    ModelArtifactKind kind;
    const char* file;
    std::optional<std::string> digest;
    bool passes;
  };
  // Hex matches in either case and with whitespace around it, but the prefix must be exactly
  // sha256: in lower case. Without a digest the magic alone decides, and the Onnx rows show that
  // the magic is asked for only with the Gguf kind.
  const Case cases[] = {
      {"no digest", ModelArtifactKind::Gguf, "model.gguf", std::nullopt, true},
      {"lower-case hex", ModelArtifactKind::Gguf, "model.gguf", "sha256:" + hex, true},
      {"upper-case hex", ModelArtifactKind::Gguf, "model.gguf", "sha256:" + upper, true},
      {"hex then a line break", ModelArtifactKind::Gguf, "model.gguf", "sha256:" + hex + "\n", true},
      {"blanks around the hex", ModelArtifactKind::Gguf, "model.gguf", "sha256: " + hex + " ", true},
      {"upper-case prefix", ModelArtifactKind::Gguf, "model.gguf", "SHA256:" + hex, false},
      {"another algorithm", ModelArtifactKind::Gguf, "model.gguf", "b3:" + hex, false},
      {"other hex", ModelArtifactKind::Gguf, "model.gguf", "sha256:" + std::string(64, '0'), false},
      {"short hex", ModelArtifactKind::Gguf, "model.gguf", "sha256:" + hex.substr(0, 63), false},
      {"not a GGUF file", ModelArtifactKind::Gguf, "model.onnx", std::nullopt, false},
      {"no magic wanted", ModelArtifactKind::Onnx, "model.onnx", "sha256:" + to_hex(sha256("onnx bytes")), true},
      {"missing file", ModelArtifactKind::Onnx, "missing.onnx", "sha256:" + hex, false},
  };
  for (const auto& c : cases) {
    ModelSource source;
    source.kind = c.kind;
    source.digest = c.digest;
    EXPECT_EQ(verify_model_file(source, dir / c.file), c.passes) << c.what;
  }
}

}  // namespace
}  // namespace corvane::model
