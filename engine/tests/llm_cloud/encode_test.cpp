/*
 * Pins how chat messages and their attachments become the JSON message array sent to a cloud
 * model. Images turn into separate content parts, documents are decoded, extracted and placed in
 * the text as fenced blocks, and other kinds leave a one-line note. A document that cannot be read
 * puts its reason inside its own block, so the message is still encoded. Two helpers drive the
 * encoder: one compares the whole array as compact JSON, the other takes the text of a single
 * message.
 */
#include "llm/cloud/encode.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/document_fixtures.h"

namespace corvane::llm::cloud {
namespace {

using threads::ChatMessage;
using threads::MessageAttachment;

ChatMessage message(std::string role, std::string content, std::vector<MessageAttachment> attachments = {}) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  m.attachments = std::move(attachments);
  return m;
}

MessageAttachment attachment(std::string kind, std::string name, std::string data_url = {}, std::uint64_t size = 0) {
  MessageAttachment a;
  a.kind = std::move(kind);
  a.name = std::move(name);
  a.data_url = std::move(data_url);
  a.size = size;
  return a;
}

// Comparing the serialised text also pins the key order, `content` before `role`.
std::string encoded(const std::vector<ChatMessage>& messages, std::optional<std::string> system = std::nullopt) {
  return json::to_compact(encode_cloud_messages(messages, system));
}

// The single message's "content" as text, for the attachment cases.
std::string content_of(const ChatMessage& m) {
  // Fits only messages whose content is a plain string; a message with an image has an array there
  // and must be compared through encoded(). The size check is an EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  const json::Value out = encode_cloud_messages(std::vector<ChatMessage>{m}, std::nullopt);
  EXPECT_EQ(out.size(), 1u);
  return out.at(0).at("content").get<std::string>();
}

constexpr const char* kPng = "data:image/png;base64,iVBORw0KGgo=";

TEST(EncodeCloudMessages, SystemTextAndPlainMessages) {
  // A system text of blanks only adds no system message.
  EXPECT_EQ(encoded({message("user", "hi")}, "   "), R"([{"content":"hi","role":"user"}])");
  // A system text that is not blank goes first and keeps its outer spaces.
  EXPECT_EQ(encoded({message("user", "hi")}, " be brief "),
            R"([{"content":" be brief ","role":"system"},{"content":"hi","role":"user"}])");
  // An empty assistant turn is left out even with attachments; an empty user turn is sent.
  EXPECT_EQ(encoded({message("assistant", "", {attachment("image", "p", kPng)}), message("user", ""),
                     message("assistant", "ok"), message("tool", "r")}),
            R"([{"content":"","role":"user"},{"content":"ok","role":"assistant"},{"content":"r","role":"tool"}])");
}

TEST(EncodeCloudMessages, ImagesBecomeParts) {
  // With an empty text there is no text part, only the image.
  EXPECT_EQ(encoded({message("user", "", {attachment("image", "p.png", kPng)})}),
            std::string(R"([{"content":[{"image_url":{"url":")") + kPng + R"("},"type":"image_url"}],"role":"user"}])");
  // The text part comes first, then the images in attachment order.
  EXPECT_EQ(encoded({message("user", "hi", {attachment("image", "p.png", kPng), attachment("image", "q", kPng)})}),
            std::string(R"([{"content":[{"text":"hi","type":"text"},{"image_url":{"url":")") + kPng +
                R"("},"type":"image_url"},{"image_url":{"url":")" + kPng + R"("},"type":"image_url"}],"role":"user"}])");
  // No data URL: neither a part nor a note. Audio adds nothing at all.
  MessageAttachment audio = attachment("audio", "a.wav", "data:audio/wav;base64,AAAA", 4);
  // Filled in to show that even an existing transcription is not sent.
  audio.transcription = "spoken words";
  // As no image part results, the content stays a plain string and does not become an array with
  // one text part.
  EXPECT_EQ(encoded({message("user", "x", {attachment("image", "p.png"), audio})}),
            R"([{"content":"x","role":"user"}])");
}

TEST(EncodeCloudMessages, TextDocumentsBecomeFencedBlocks) {
  const auto notes = attachment("text", "notes.txt", testing::base64_data_url("text/plain", "line one\nline two\n"));
  // The typed text has no final line break, so two are added and a blank line precedes the fence.
  // The `ends\n` case below already has one and gets no more.
  EXPECT_EQ(content_of(message("user", "see attached", {notes})),
            "see attached\n\n```notes.txt\nline one\nline two\n```");
  // Two blocks: one blank line between them; text without a final line break gets one.
  const auto plain = attachment("text", "", "data:,no%20break");
  EXPECT_EQ(content_of(message("user", "", {plain, notes})),
            "```text\nno break\n```\n\n```notes.txt\nline one\nline two\n```");
  EXPECT_EQ(content_of(message("user", "ends\n", {plain})), "ends\n```text\nno break\n```");
  // An empty document still gets a line break, which keeps the closing fence on a line of its own.
  EXPECT_EQ(content_of(message("user", "", {attachment("text", "e.txt", "data:,")})), "```e.txt\n\n```");
}

TEST(EncodeCloudMessages, DocumentsAreExtracted) {
  const auto pdf = attachment("pdf", "report.pdf", testing::base64_data_url("application/pdf", testing::make_pdf({"Quarterly"})));
  // Looks only for the word, which leaves the layout of extracted PDF text open.
  EXPECT_NE(content_of(message("user", "", {pdf})).find("Quarterly"), std::string::npos);

  const std::string xml = R"(<w:document xmlns:w="w"><w:body><w:p><w:t>Word text</w:t></w:p></w:body></w:document>)";
  // The data URL carries a generic media type, yet the document is still read as Word text.
  const auto doc = attachment("doc", "memo.docx", testing::base64_data_url("application/octet-stream", testing::make_docx(xml)));
  EXPECT_EQ(content_of(message("user", "", {doc})), "```memo.docx\nWord text\n```");

  // Extracted text wins: used as it is, uncapped, and the data URL is never read.
  auto filled = attachment("pdf", "big.pdf", "not a data url");
  // 300,000 characters is above the 250,000 at which the text document below is cut, and reading
  // the data URL would have produced a decode error in the block.
  filled.extracted_text = std::string(300'000, 'z');
  EXPECT_EQ(content_of(message("user", "", {filled})), "```big.pdf\n" + filled.extracted_text + "\n```");

  // A text document over the cap is cut and marked.
  const auto long_text = attachment("text", "long.txt", "data:," + std::string(250'001, 'y'));
  EXPECT_EQ(content_of(message("user", "", {long_text})),
            "```long.txt\n" + std::string(250'000, 'y') + "\n\xE2\x80\xA6[truncated]\n```");
}

TEST(EncodeCloudMessages, UnreadableDocumentsSayWhy) {
  struct Row {
    MessageAttachment attachment;
    std::string content;
  };
  // "Could not decode" means the data URL itself failed, here by a missing `data:` scheme or by
  // base64 of three characters without padding. "Could not extract" means bytes were obtained but
  // could not be read as that kind of document.
  const Row rows[] = {
      {attachment("doc", "a.docx", "https://example.invalid/a.docx"), "```a.docx\n[Could not decode a.docx: not a data URL]\n```"},
      {attachment("doc", "b.docx", "data:,not a zip"), "```b.docx\n[Could not extract b.docx: zip open: "},
      {attachment("pdf", "c.pdf", "data:,junk"), "```c.pdf\n[Could not extract c.pdf: pdf: the document could not be read]\n```"},
      {attachment("text", "d.txt", "data:;base64,/w=="),
       "```d.txt\n[Could not extract d.txt: utf-8: invalid utf-8 sequence at byte offset 0]\n```"},
      {attachment("text", "e.txt", "data:;base64,aGk"), "```e.txt\n[Could not decode e.txt: base64 decode: Invalid padding]\n```"},
  };
  for (const Row& row : rows) {
    // Only the start is compared, because the row for `b.docx` leaves the text after `zip open: `
    // open.
    EXPECT_TRUE(content_of(message("user", "", {row.attachment})).starts_with(row.content)) << row.content;
  }
}

TEST(EncodeCloudMessages, OtherKindsGetANote) {
  struct Row {
    MessageAttachment attachment;
    std::string content;
  };
  const std::string tail = " \u2014 binary not transmitted to the model]";
  // Sizes step by 1024: 1023 stays in bytes, 1536 / 1024 gives 1.5 KB and 1,048,576 gives 1.0 MB.
  // A size of 0 leaves the brackets out, and an empty name is replaced by the kind.
  const Row rows[] = {
      {attachment("zip", "a.zip", "", 2048), "x\n[Attached: a.zip (2.0 KB) \u00B7 zip" + tail},
      {attachment("zip", "a.zip", "", 0), "x\n[Attached: a.zip \u00B7 zip" + tail},
      {attachment("zip", "a.zip", "", 1023), "x\n[Attached: a.zip (1023 B) \u00B7 zip" + tail},
      {attachment("zip", "a.zip", "", 1'048'576), "x\n[Attached: a.zip (1.0 MB) \u00B7 zip" + tail},
      {attachment("video", "", "", 1536), "x\n[Attached: video (1.5 KB) \u00B7 video" + tail},
      {attachment("PDF", "r.pdf", "data:,x", 1), "x\n[Attached: r.pdf (1 B) \u00B7 PDF" + tail},  // kinds are exact
      {attachment("application/pdf", "r.pdf"), "x\n[Attached: r.pdf \u00B7 application/pdf" + tail},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(content_of(message("user", "x", {row.attachment})), row.content);
  }
  // Notes follow one another without a blank line and end without a line break.
  EXPECT_EQ(content_of(message("user", "", {attachment("zip", "a"), attachment("bin", "b")})),
            "[Attached: a \u00B7 zip" + tail + "\n[Attached: b \u00B7 bin" + tail);
}

}  // namespace
}  // namespace corvane::llm::cloud
