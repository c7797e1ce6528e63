/*
 * Checks which text is drawn from a Word document and how a broken archive is reported. Each XML
 * sample goes through the scanner directly and again packed in an archive, and both ways must give
 * the same text. The scanner is lenient: damaged markup ends the scan but keeps what was found,
 * whereas faults of the archive or the encoding are errors. The final test concerns the size limit
 * on the unpacked member.
 */
#include "attachments/docx_text.h"

#include <gtest/gtest.h>

#include "support/document_fixtures.h"

namespace corvane::attachments {
namespace {

using testing::make_docx;
using testing::make_zip;

// The second prefix is declared for the text-box row, whose a:p must count as a paragraph although
// its namespace differs.
constexpr const char* kOpen =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><w:body>)";
constexpr const char* kClose = "</w:body></w:document>";

std::string body(const std::string& inner) { return std::string(kOpen) + inner + kClose; }

TEST(DocxText, ScansTheDocumentXml) {
  struct Row {
    std::string xml;
    std::string text;
  };
  // A paragraph adds a newline when its end tag is reached, so nested ones add two, a self-closing
  // one adds none, and one cut off by the end of input adds none either.
  const Row rows[] = {
      {body("<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>"), "One\nTwo\n"},
      {body("<w:p/><w:p><w:r><w:t>x</w:t></w:r></w:p>"), "x\n"},  // an empty paragraph adds nothing
      {body("<w:p><w:r><w:t>a</w:t><w:tab/><w:br/><w:t>b</w:t></w:r></w:p>"), "ab\n"},
      {body("<w:p><a:p><w:t>box</w:t></a:p></w:p>"), "box\n\n"},  // text-box paragraphs end a line too
      {body("<w:p><w:instrText> PAGE </w:instrText><w:del><w:delText>gone</w:delText></w:del></w:p>"),
       " PAGE gone\n"},
      {"<?xml version=\"1.0\"?>\n" + body("<w:p><w:t>k</w:t></w:p>"), "\nk\n"},  // blanks between tags stay
      {body("<w:p><w:t>&lt;a&gt; &amp; &quot;&apos; &#233;&#x1F642;</w:t></w:p>"),
       "<a> & \"' \xC3\xA9\xF0\x9F\x99\x82\n"},
      {body("<w:p><w:t>drop &nbsp; all</w:t><w:t>keep</w:t></w:p>"), "keep\n"},  // unresolvable: whole piece out
      {body("<w:p><w:t><![CDATA[raw]]></w:t><!-- note --><?pi x?></w:p>"), "\n"},
      {body(R"(<w:p><w:t xml:space="preserve" w:x="a>b">q</w:t></w:p>)"), "q\n"},  // ">" inside a value
      {body("<w:p><w:t>one</w:t></w:p><w:p><w:t>two</w:x></w:p>"), "one\ntwo"},  // mismatch ends the scan
      {body("<w:p><w:t>cut"), "cut"},
      {std::string(kOpen) + "<w:p><w:t>open", "open"},
      {"<p>x</p><p>y", "x\ny"},  // an unprefixed "p" counts
  };
  for (const Row& row : rows) {
    EXPECT_EQ(docx_xml_text(row.xml), row.text) << row.xml;
    auto got = extract_docx_text(make_docx(row.xml));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, row.text) << row.xml;
  }
}

// The mark has to be removed explicitly: characters outside the tags are kept as text, so it would
// otherwise stand at the start of the result.
TEST(DocxText, ByteOrderMarkIsNoText) {
  auto got = extract_docx_text(make_zip({{.name = "word/document.xml",
                                          .content = "\xEF\xBB\xBF" + body("<w:p><w:t>s</w:t></w:p>")}}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "s\n");
}

TEST(DocxText, ReportsArchiveFaults) {
  auto not_zip = extract_docx_text("plain text, no archive");
  ASSERT_FALSE(not_zip.has_value());
  // Only the prefix is compared, which names the step that failed; the detail after it is left
  // open.
  EXPECT_TRUE(not_zip.error().starts_with("zip open: ")) << not_zip.error();

  auto spreadsheet = extract_docx_text(make_zip({{.name = "xl/workbook.xml", .content = "<workbook/>"}}));
  ASSERT_FALSE(spreadsheet.has_value());
  EXPECT_TRUE(spreadsheet.error().starts_with("missing word/document.xml: ")) << spreadsheet.error();

  // Names are exact: another case is another member.
  auto upper = extract_docx_text(make_zip({{.name = "Word/Document.xml", .content = "<p>x</p>"}}));
  ASSERT_FALSE(upper.has_value());
  EXPECT_TRUE(upper.error().starts_with("missing word/document.xml: ")) << upper.error();

  // The single byte E9 followed by "<" is not valid UTF-8. The document is refused rather than
  // repaired with replacement characters.
  auto latin1 = extract_docx_text(make_docx(body("<w:p><w:t>caf\xE9</w:t></w:p>")));
  ASSERT_FALSE(latin1.has_value());
  EXPECT_TRUE(latin1.error().starts_with("read document.xml: ")) << latin1.error();
}

TEST(DocxText, ReadsDeflatedMembersUpToTheCap) {
  // A 2 MiB member of zeros deflates to a few kilobytes: the shape of a zip bomb.
  const size_t size = 2u << 20;
  const std::string bomb = testing::make_deflated_zeros_zip("word/document.xml", size);
  // Shows that the archive really is small, under 65536 bytes, so the limit below must be measured
  // on the unpacked data and not on the archive.
  ASSERT_LT(bomb.size(), size_t{64} << 10);

  // The limit is inclusive: a member of exactly 2097152 bytes passes. One byte less is refused,
  // and the error then names the limit, 2097151, not the size of the member.
  auto within = extract_docx_text(bomb, size);
  ASSERT_TRUE(within.has_value()) << within.error();
  EXPECT_EQ(*within, std::string(size, '\0'));

  auto over = extract_docx_text(bomb, size - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "read document.xml: member is larger than 2097151 bytes");
}

}  // namespace
}  // namespace corvane::attachments
