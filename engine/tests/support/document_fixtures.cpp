#include "support/document_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <fmt/format.h>

#include "core/base64.h"
#include "platform/process.h"

namespace corvane::testing {

namespace {

// Writes a deflated member of `size` zero bytes; stdin: the member's name.
constexpr const char* kZerosScript = R"PY(
import io, sys, zipfile
name = sys.stdin.read()
size = int(sys.argv[1])
out = io.BytesIO()
with zipfile.ZipFile(out, "w") as archive:
    archive.writestr(zipfile.ZipInfo(name), bytes(size), compress_type=zipfile.ZIP_DEFLATED, compresslevel=1)
sys.stdout.buffer.write(out.getvalue())
)PY";

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The fields that the local and the central header share, from "version needed" to the
// extra-field length.
void put_common_header(std::string& out, const ZipMember& member) {
  const auto size = static_cast<std::uint32_t>(member.content.size());
  put16(out, 20);    // version needed
  put16(out, 0);     // flags
  put16(out, 0);     // method: stored
  put16(out, 0);     // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, crc32(member.content));
  put32(out, size);
  put32(out, size);
  put16(out, static_cast<std::uint32_t>(member.name.size()));
  put16(out, 0);  // extra field length
}

}  // namespace

std::string make_zip(const std::vector<ZipMember>& members) {
  std::string out;
  std::string central;
  for (const ZipMember& member : members) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put_common_header(out, member);
    out += member.name;
    out += member.content;

    put32(central, 0x02014b50);
    put16(central, 20);  // version made by
    put_common_header(central, member);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += member.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string make_docx(const std::string& document_xml) {
  return make_zip({
      {.name = "[Content_Types].xml",
       .content = R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {.name = "word/document.xml", .content = document_xml},
  });
}

std::string make_deflated_zeros_zip(const std::string& name, std::size_t size) {
  platform::ProcessSpec spec{.argv = {"/usr/bin/python3", "-c", kZerosScript, std::to_string(size)}};
  platform::RunOptions options{.stdin_data = name, .timeout = std::chrono::seconds(20)};
  auto result = platform::run_process(spec, options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  if (!result) return {};
  EXPECT_EQ(result->exit_code, 0) << result->stderr_text;
  return result->stdout_text;
}

std::string make_pdf(const std::vector<std::string>& page_texts) {
  const size_t pages = page_texts.size();
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per text.
  std::vector<std::string> objects;
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages; ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5000 5000] /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>",
        5 + 2 * i));
    // Small type on a large page, one text line per "\n"-separated line, so long texts fit.
    std::string stream = "BT /F1 4 Tf 5 TL 10 4900 Td";
    size_t start = 0;
    const std::string& text = page_texts[i];
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      stream += fmt::format(" ({}) Tj T*", text.substr(start, end - start));
      start = end + 1;
    }
    stream += " ET";
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

std::string base64_data_url(const std::string& media_type, const std::string& bytes) {
  return fmt::format("data:{};base64,{}", media_type, base64_encode(bytes));
}

}  // namespace corvane::testing
