/*
 * Checks PDF text extraction on documents built by a fixture helper: page order, one fixed error
 * for unreadable bytes, and an early stop on long documents.
 */
#include "attachments/pdf_text.h"

#include <gtest/gtest.h>

#include "attachments/extracted_text.h"
#include "support/document_fixtures.h"

namespace corvane::attachments {
namespace {

TEST(PdfText, ReadsEveryPageInOrder) {
  auto got = extract_pdf_text(testing::make_pdf({"Hello PDF", "Second page"}));
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto first = got->find("Hello PDF");
  const auto second = got->find("Second page");
  ASSERT_NE(first, std::string::npos) << *got;
  ASSERT_NE(second, std::string::npos) << *got;
  EXPECT_LT(first, second);
}

TEST(PdfText, ReportsDocumentsThatCannotBeRead) {
  // Empty input gives the same message as bytes that are no PDF, so a caller can't tell the two
  // apart by it.
  for (const std::string& bytes : {std::string("not a pdf at all"), std::string()}) {
    auto got = extract_pdf_text(bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "pdf: the document could not be read");
  }
}

TEST(PdfText, StopsReadingPagesPastThePromptCap) {
  // Each page carries 100 lines of 1,000 characters; the cap is passed on the third of ten.
  std::string page;
  for (int i = 0; i < 100; ++i) page += std::string(1'000, 'w') + "\n";
  auto got = extract_pdf_text(testing::make_pdf(std::vector<std::string>(10, page)));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_GT(got->size(), kMaxExtractedChars);
  // Three pages are 3 * 100 * 1,001 = 300,300 bytes. The extra 100 is slack far smaller than a
  // page, so reading a fourth page would fail here.
  EXPECT_LT(got->size(), 3 * page.size() + 100);
}

}  // namespace
}  // namespace corvane::attachments
