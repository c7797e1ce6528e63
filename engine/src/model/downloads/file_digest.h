#pragma once
// The integrity checks of model weight files: the BLAKE3 digest the store index records
// ("b3:" and 64 lower-case hex digits) and the check of a downloaded file against what its
// source declares (the GGUF magic, and a "sha256:" digest when one is given).
//
// Files are read in 1 MiB blocks and never held whole, so a weight of any size is checked
// in constant memory. Stateless; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest.h"
#include "core/error.h"
#include "published_config/model_spec.h"

namespace corvane::model {

// "b3:{hex}" of the file's BLAKE3 hash. An Io error "hash {path}: {system error}" when the
// file cannot be opened or read.
Result<std::string> blake3_file_digest(const std::filesystem::path& path);
// Adds the file's bytes to `hasher`, with the error of `blake3_file_digest`; and the "b3:{hex}"
// text of what a hasher was given, so that a digest taken as a file streams in reads the same.
Result<void> add_file_to_digest(const std::filesystem::path& path, Blake3Hasher& hasher);
std::string blake3_digest_text(Blake3Hasher& hasher);

// True when the file passes the source's checks: a GGUF source's file must read through as
// GGUF (`gguf_header_fault`); a declared digest must read "sha256:" (exactly so) followed by
// the file's SHA-256 in hex of either case, white space around the hex ignored. No declared
// digest passes; every read failure fails.
bool verify_model_file(const published_config::ModelSource& source, const std::filesystem::path& path);
// The same check with its fault in words: the GGUF fault, "its SHA-256 is not the declared
// {digest}", or "it cannot be hashed ({cause})"; none when the file passes.
std::optional<std::string> model_file_fault(const published_config::ModelSource& source,
                                            const std::filesystem::path& path);

// "sha256:{hex}" of the file's SHA-256, streamed. An Io error "hash {path}: {system error}"
// when the file cannot be opened or read.
Result<std::string> sha256_file_digest(const std::filesystem::path& path);

// Whether a declared digest names `computed` (a `sha256_file_digest` text): the declaration
// must read "sha256:" exactly, its hex may be of either case and have white space around it.
bool declared_digest_matches(std::string_view declared, std::string_view computed);

}  // namespace corvane::model
