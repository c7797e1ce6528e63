/*
 * Runs the external minisign program to make a key pair and to sign with it. The constructor
 * generates both key files in `dir_` and decodes the public one; `sign` and `sign_file` then use
 * the secret key file left there. Both go through `run_minisign`, which turns a failed start or a
 * nonzero exit into a test failure plus false.
 */
#include "support/minisign_signer.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "platform/process.h"

namespace corvane::testing {
namespace {

bool run_minisign(std::vector<std::string> arguments) {
  platform::ProcessSpec spec;
  spec.argv = {"minisign"};
  spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
  spec.environment = platform::current_environment();
  auto result = platform::run_process(spec);
  if (!result) {
    ADD_FAILURE() << "minisign: " << result.error().message();
    return false;
  }
  if (result->exit_code != 0) {
    ADD_FAILURE() << "minisign failed: " << result->stderr_text << result->stdout_text;
    return false;
  }
  return true;
}

}  // namespace

MinisignSigner::MinisignSigner() {
  if (!run_minisign({"-G", "-W", "-f", "-p", public_key_file().string(), "-s", (dir_ / "minisign.key").string()})) {
    return;
  }
  const std::string text = read_text(public_key_file());
  // The first line of the key file is a comment and the second is the base64 key. With no newline,
  // npos + 1 wraps to 0 and the whole text is taken.
  const std::size_t start = text.find('\n') + 1;
  public_key_line_ = text.substr(start, text.find('\n', start) - start);
  auto blob = base64_decode(public_key_line_);
  // 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte Ed25519 key.
  if (!blob || blob->size() != 42) {
    ADD_FAILURE() << "minisign public key does not read: " << public_key_line_;
    return;
  }
  key_id_ = blob->substr(2, 8);
  public_key_ = blob->substr(10, 32);
}

std::string MinisignSigner::sign(std::string_view bytes, bool legacy, const std::string& trusted_comment) const {
  // The name is fixed, so each call overwrites the previous message; calls on one object must not
  // overlap.
  const auto file = dir_ / "message";
  write_text(file, std::string(bytes));
  if (!sign_file(file, legacy, trusted_comment)) return {};
  return read_text(dir_ / "message.minisig");
}

bool MinisignSigner::sign_file(const std::filesystem::path& file, bool legacy, const std::string& trusted_comment) const {
  std::vector<std::string> arguments = {"-S", "-s", (dir_ / "minisign.key").string(), "-m", file.string()};
  if (legacy) arguments.push_back("-l");
  if (!trusted_comment.empty()) {
    arguments.push_back("-t");
    arguments.push_back(trusted_comment);
  }
  return run_minisign(arguments);
}

}  // namespace corvane::testing
