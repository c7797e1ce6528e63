/*
 * Turns the call's messages into the JSON array a chat request carries. A message without
 * attachments is copied straight across; one with attachments has its documents and notes appended
 * to its text in attachment order, while pictures are gathered aside and become separate parts.
 * Failures to decode or extract turn into text inside the message, so one bad attachment doesn't
 * stop the request.
 */
#include "llm/cloud/encode.h"

#include <fmt/format.h>

#include "attachments/data_url.h"
#include "attachments/docx_text.h"
#include "attachments/extracted_text.h"
#include "attachments/pdf_text.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"

namespace corvane::llm::cloud {

namespace {

using threads::MessageAttachment;

// Returns a reference into the attachment, which must outlive its use.
const std::string& display_name(const MessageAttachment& attachment) {
  return attachment.name.empty() ? attachment.kind : attachment.name;
}

using Extractor = attachments::ExtractResult (*)(std::string_view);

attachments::ExtractResult extract_docx(std::string_view bytes) { return attachments::extract_docx_text(bytes); }

// Invalid bytes are refused rather than repaired, so the block shows the reason instead of damaged
// text.
attachments::ExtractResult extract_utf8(std::string_view bytes) {
  if (auto fault = utf8_fault_description(bytes)) return attachments::extract_failure("utf-8: " + *fault);
  return std::string(bytes);
}

// The text that goes inside a document's fenced block.
std::string document_block_text(const MessageAttachment& attachment, Extractor extract) {
  // Text extracted earlier wins: the data URL isn't decoded, and the stored text is used at its
  // full length, without the truncation applied below.
  if (!attachment.extracted_text.empty()) return attachment.extracted_text;
  const std::string& name = display_name(attachment);
  auto bytes = attachments::parse_data_url(attachment.data_url);
  if (!bytes) return fmt::format("[Could not decode {}: {}]", name, bytes.error());
  auto text = extract(*bytes);
  if (!text) return fmt::format("[Could not extract {}: {}]", name, text.error());
  return attachments::truncate_extracted_text(std::move(*text));
}

// Text "Hi" gets a blank line before the fence; "Hi\n" gets none, as the fence already starts on a
// fresh line.
void append_block(std::string& text, const std::string& name, const std::string& block) {
  if (!text.empty() && !text.ends_with('\n')) text += "\n\n";
  text += "```";
  text += name;
  text += '\n';
  text += block;
  // The closing fence must stand on a line of its own, so a missing final line break is added.
  if (block.empty() || !block.ends_with('\n')) text += '\n';
  text += "```";
}

// A 2048-byte attachment "a.bin" of kind "zip" reads "[Attached: a.bin (2.0 KB) · zip — binary not
// transmitted to the model]".
void append_unreadable_note(std::string& text, const MessageAttachment& attachment) {
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += fmt::format("[Attached: {}{} \u00B7 {} \u2014 binary not transmitted to the model]", display_name(attachment),
                      attachment_size_suffix(attachment.size), attachment.kind);
}

json::Value encode_message(const threads::ChatMessage& message) {
  std::vector<std::string> images;
  std::string text = message.content;
  for (const MessageAttachment& attachment : message.attachments) {
    const std::string& kind = attachment.kind;
    if (kind == "image") {
      // A picture without a data URL is dropped silently, with no note in the text.
      if (!attachment.data_url.empty()) images.push_back(attachment.data_url);
    } else if (kind == "audio") {
      // Sound is not sent at all, its transcription included.
    } else if (kind == "pdf") {
      append_block(text, display_name(attachment), document_block_text(attachment, attachments::extract_pdf_text));
    } else if (kind == "doc") {
      append_block(text, display_name(attachment), document_block_text(attachment, extract_docx));
    } else if (kind == "text") {
      append_block(text, display_name(attachment), document_block_text(attachment, extract_utf8));
    } else {
      append_unreadable_note(text, attachment);
    }
  }
  // Without pictures the content stays a plain string; the array of parts is used only when there
  // is at least one picture.
  if (images.empty()) return {{"content", std::move(text)}, {"role", message.role}};

  json::Value parts = json::Value::array();
  // The text part comes before the pictures whatever the attachment order, and is left out when
  // empty.
  if (!text.empty()) parts.push_back({{"text", std::move(text)}, {"type", "text"}});
  for (std::string& url : images) {
    parts.push_back({{"image_url", {{"url", std::move(url)}}}, {"type", "image_url"}});
  }
  return {{"content", std::move(parts)}, {"role", message.role}};
}

}  // namespace

std::string attachment_size_suffix(std::uint64_t size) {
  if (size == 0) return {};
  if (size < 1024) return fmt::format(" ({} B)", size);
  // Units step at powers of 1024, and rounding comes after the choice of unit: 1536 gives " (1.5
  // KB)", 1048575 gives " (1024.0 KB)".
  if (size < 1024 * 1024) return fmt::format(" ({:.1f} KB)", static_cast<double>(size) / 1024.0);
  return fmt::format(" ({:.1f} MB)", static_cast<double>(size) / (1024.0 * 1024.0));
}

json::Value encode_cloud_messages(std::span<const threads::ChatMessage> messages,
                                  const std::optional<std::string>& system) {
  json::Value out = json::Value::array();
  // Trimming only decides whether there is a system text; the original goes out with its white
  // space.
  if (system && !trim_unicode(*system).empty()) out.push_back({{"content", *system}, {"role", "system"}});
  for (const threads::ChatMessage& message : messages) {
    // An assistant turn with empty content is skipped even if it has attachments; empty turns of
    // other roles are kept.
    if (message.role == "assistant" && message.content.empty()) continue;
    if (message.attachments.empty()) {
      out.push_back({{"content", message.content}, {"role", message.role}});
    } else {
      out.push_back(encode_message(message));
    }
  }
  return out;
}

}  // namespace corvane::llm::cloud
