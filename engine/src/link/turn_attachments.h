#pragma once
// Files sent with a turn, written into "attachments" under the project directory so the
// turn can read them by path.
//
// Names keep only the part after the last slash or backslash, reduced to ASCII letters,
// digits, "-", "." and "_", without leading or trailing dots. The directory must be a real
// directory (not a symbolic link); each file is written to a temporary file in it and
// renamed over the final name, never through a link. Safe to call from several turns at
// once (two turns writing the same name leave one complete file).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "link/messages.h"

namespace corvane::link {

struct AttachmentLimits {
  std::uint64_t max_file_bytes = 33'554'432;   // 32 MiB; an attachment must hold at least one byte
  std::uint64_t max_turn_bytes = 134'217'728;  // 128 MiB over the attachments that pass the other rules
};

// The cleaned file name; empty when nothing usable is left.
std::string attachment_file_name(std::string_view name);

// Writes what passes the rules and returns one entry "attachments/{} ({}, {} bytes)" per
// written file, in order. Failures skip the attachment and are not reported.
std::vector<std::string> write_turn_attachments(const std::filesystem::path& project_dir,
                                                const std::vector<Attachment>& attachments,
                                                const AttachmentLimits& limits = {});

// The text with the note naming the written files appended; unchanged when none was written.
std::string text_with_attachment_note(std::string text, const std::vector<std::string>& entries);

}  // namespace corvane::link
