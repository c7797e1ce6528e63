#pragma once
// A minisign key pair made at test time with the `minisign` program (`-G -W`), and detached
// signatures made with it: the peer whose signatures the engine's check must accept. The key
// lives in the object's own temporary directory and goes with it.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace corvane::testing {

class MinisignSigner {
 public:
  // Generates the pair; a test failure when the program is missing or fails.
  MinisignSigner();

  const std::string& public_key() const { return public_key_; }  // 32 raw bytes
  const std::string& key_id() const { return key_id_; }          // 8 raw bytes
  // The public key file ("minisign.pub") and its base64 line, as `minisign -V -p/-P` take them.
  std::filesystem::path public_key_file() const { return dir_ / "minisign.pub"; }
  const std::string& public_key_line() const { return public_key_line_; }

  // The signature text of `bytes`: prehashed ("ED", minisign's default) or, with `legacy`,
  // over the bytes themselves ("Ed").
  std::string sign(std::string_view bytes, bool legacy = false, const std::string& trusted_comment = "") const;
  // Signs the file, writing "{file}.minisig"; false (and a test failure) when minisign fails.
  bool sign_file(const std::filesystem::path& file, bool legacy = false, const std::string& trusted_comment = "") const;

 private:
  TempDir dir_;
  std::string public_key_;
  std::string key_id_;
  std::string public_key_line_;
};

}  // namespace corvane::testing
