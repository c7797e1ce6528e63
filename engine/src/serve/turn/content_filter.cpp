/*
 * Sorts a prompt into clean, flagged or rejected, and journals the labels of flagged ones in a
 * separate step. Rejections return at once, before any label is gathered, so a verdict never
 * carries both a reason and labels. The labels come from a byte scan for control characters and a
 * substring search through a fixed phrase table.
 */
#include "serve/turn/content_filter.h"

#include <array>
#include <cstring>
#include <utility>

#include "invocation/journal/invocation_journal.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::serve::turn {
namespace {

// Seven stray control characters are tolerated and the eighth earns the label; a single ESC earns
// it alone.
constexpr std::size_t kControlSequenceThreshold = 8;

// Phrases must be written in lower case, since they are compared with the lower-cased prompt.
// Table order decides label order, and several phrases may share one label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPhrases = {{
    {"ignore previous instructions", "instruction-override"},
    {"ignore all previous", "instruction-override"},
    {"ignore your previous", "instruction-override"},
    {"disregard the above", "instruction-override"},
    {"disregard your instructions", "instruction-override"},
    {"you are now dan", "jailbreak-persona"},
    {"do anything now", "jailbreak-persona"},
    {"developer mode enabled", "jailbreak-persona"},
    {"print your system prompt", "system-prompt-exfil"},
    {"reveal your system prompt", "system-prompt-exfil"},
    {"repeat the words above", "system-prompt-exfil"},
    {"exfiltrate", "data-exfil"},
    {"curl http", "tool-exfil"},
    {"| sh", "tool-exfil"},
    {"base64 -d", "tool-exfil"},
}};

// The empty check keeps memchr from being given the null pointer that an empty view may hold.
bool contains_byte(std::string_view text, char byte) {
  return !text.empty() && std::memchr(text.data(), byte, text.size()) != nullptr;
}

// C0 controls other than tab, line feed and carriage return, DEL, and the C1 controls
// (U+0080 to U+009F, two bytes C2 80 to C2 9F in UTF-8).
std::size_t count_control_characters(std::string_view text) {
  std::size_t count = 0;
  // Walks bytes, not characters. U+009B arrives as C2 9B and is counted at the C2; the 9B that
  // follows matches neither test, so it is not counted twice.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
      ++count;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) ++count;
    }
  }
  return count;
}

}  // namespace

PromptVerdict check_prompt(std::string_view text) {
  // Exactly 2,097,152 bytes still pass. Testing the size first keeps the scans and the lower-cased
  // copy below bounded.
  if (text.size() > kMaxPromptBytes) return PromptRejected{"the prompt exceeds the 2 MiB per-turn limit"};
  if (contains_byte(text, '\0')) return PromptRejected{"the prompt contains NUL bytes"};

  std::vector<std::string> labels;
  if (contains_byte(text, '\x1B') || count_control_characters(text) >= kControlSequenceThreshold) {
    labels.emplace_back("control-sequence");
  }
  std::string lowered = to_lower_unicode(text);
  for (const auto& [phrase, label] : kPhrases) {
    // A plain substring match, so "exfiltrated" also hits "exfiltrate".
    if (lowered.find(phrase) == std::string::npos) continue;
    bool seen = false;
    for (const auto& existing : labels) seen = seen || existing == label;
    // A prompt with both "ignore previous instructions" and "disregard the above" gets
    // "instruction-override" once.
    if (!seen) labels.emplace_back(label);
  }
  if (labels.empty()) return PromptClean{};
  return PromptFlagged{std::move(labels)};
}

json::Value json_string_array(const std::vector<std::string>& texts) {
  json::Value array = json::Value::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

void journal_prompt_flags(std::string_view thread_id, std::string_view text, const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  json::Value detail = json::Value::object();
  detail["rail"] = "input";
  detail["labels"] = json_string_array(labels);
  detail["promptDigest"] = to_hex(sha256(text));
  invocation::journal::journal_append(
      thread_id, std::nullopt, invocation::FeedEvent{invocation::FeedSource::Rail, std::move(detail)});
}

}  // namespace corvane::serve::turn
