/*
 * Extracts the plain text of a DOCX file held in memory. extract_docx_text opens the bytes as a
 * ZIP archive, reads the main document member under a size cap, checks that it is UTF-8 and passes
 * it to docx_xml_text. That function is a small forward scanner: it collects character data, ends
 * paragraphs with a newline and tracks open elements on a stack. Archive, read and encoding faults
 * are returned as failures, while malformed XML just ends the scan and keeps the text found so
 * far.
 */
#include "attachments/docx_text.h"

#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/markup_tag.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"

namespace corvane::attachments {

namespace {

constexpr const char* kDocumentMember = "word/document.xml";

// ---- the ZIP side (libzip) ----

struct ZipArchiveCloser {
  // Discarding closes the archive without writing anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string zip_error_text(zip_error_t* error) {
  // The text is copied first because libzip's string belongs to the error object, which the next
  // line releases.
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

tl::expected<ZipArchive, std::string> open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The buffer is borrowed (freep 0): it outlives the archive, which lives only in this file.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return tl::unexpected(zip_error_text(&error));
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // libzip takes over the source only when the open succeeds; after a failure it still belongs
    // to this function.
    zip_source_free(source);
    return tl::unexpected(zip_error_text(&error));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

// Reads the member whole, but never more than the cap whatever its header claims.
tl::expected<std::string, std::string> read_member(zip_file_t* file, std::optional<std::uint64_t> declared_size,
                                                   std::size_t cap) {
  const auto too_large = [cap] { return tl::unexpected(fmt::format("member is larger than {} bytes", cap)); };
  // An early refusal that saves decompressing; a missing or understated size is caught by the
  // running check in the loop.
  if (declared_size && *declared_size > cap) return too_large();
  std::string data;
  char buffer[64 * 1024];
  while (true) {
    const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) return tl::unexpected(std::string(zip_error_strerror(zip_file_get_error(file))));
    if (got == 0) break;
    // Tested before appending, so data never grows past the cap; a member of exactly cap bytes is
    // accepted.
    if (data.size() + static_cast<size_t>(got) > cap) return too_large();
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

// ---- the XML side ----

std::optional<std::uint32_t> numeric_reference(std::string_view body) {
  // body is what stands between "&#" and ";".
  int base = 10;
  if (!body.empty() && body[0] == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  // Eight digits at most keep the value within 32 bits: the largest are 0xFFFFFFFF and 99999999.
  // Leading zeros count towards the eight.
  if (body.empty() || body.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : body) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // For "x41" the steps are 4, then 4 * 16 + 1 = 65, the letter "A".
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  // Zero, surrogates and values above the Unicode range are not characters that XML text can hold.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

// The character data with its references resolved; none when one cannot be resolved.
std::optional<std::string> resolve_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    // With no further "&" the length is npos, so the whole remainder is copied before the loop
    // ends.
    out.append(text.substr(i, amp == std::string_view::npos ? amp : amp - i));
    if (amp == std::string_view::npos) break;
    const size_t semi = text.find(';', amp);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (!name.empty() && name[0] == '#') {
      const auto cp = numeric_reference(name.substr(1));
      if (!cp) return std::nullopt;
      append_utf8(out, static_cast<char32_t>(*cp));
    } else {
      // Only XML's five predefined entities are known; names declared in a document type are not
      // looked up.
      return std::nullopt;
    }
    // Scanning resumes after the semicolon, so replaced text is not resolved again: "&amp;lt;"
    // becomes "&lt;", not "<".
    i = semi + 1;
  }
  return out;
}

bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// Drops the namespace prefix, so "w:p" gives "p" whatever prefix the document binds.
std::string_view local_name(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A document type declaration may hold an internal subset in brackets.
size_t doctype_end(std::string_view xml, size_t from) {
  // A ">" counts as the end only outside quotes and brackets: in <!DOCTYPE a [<!ENTITY b "]>">]>
  // the quoted "]>" and the ">" closing the entity are passed over, and the last one is returned.
  int depth = 0;
  char quote = 0;
  for (size_t i = from; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string docx_xml_text(std::string_view xml) {
  std::string out;
  // Names of the elements still open, innermost last; they are views into xml, not copies.
  std::vector<std::string_view> open;
  size_t pos = 0;
  // Moves pos behind the next terminator; when there is none, pos stays put and the caller ends
  // the scan.
  auto skip_past = [&](std::string_view terminator) {
    const size_t end = xml.find(terminator, pos);
    if (end == std::string_view::npos) return false;
    pos = end + terminator.size();
    return true;
  };
  while (pos < xml.size()) {
    if (xml[pos] != '<') {
      const size_t next = xml.find('<', pos);
      const std::string_view text = xml.substr(pos, next == std::string_view::npos ? next : next - pos);
      // A run of text with one unresolvable reference is left out whole, and the scan goes on.
      // Whitespace between tags counts as text and is kept.
      if (auto resolved = resolve_references(text)) out += *resolved;
      pos = next == std::string_view::npos ? xml.size() : next;
      continue;
    }
    const std::string_view rest = xml.substr(pos);
    // The comment and CDATA openers must be tested before the plain "<!", which matches them too;
    // doctype_end could then stop at a ">" inside a comment.
    if (rest.starts_with("<?")) {
      if (!skip_past("?>")) break;
    } else if (rest.starts_with("<!--")) {
      if (!skip_past("-->")) break;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_past("]]>")) break;
    } else if (rest.starts_with("<!")) {
      const size_t end = doctype_end(xml, pos + 2);
      if (end == std::string_view::npos) break;
      pos = end + 1;
    } else if (rest.starts_with("</")) {
      const size_t end = xml.find('>', pos);
      if (end == std::string_view::npos) break;
      std::string_view name = xml.substr(pos + 2, end - pos - 2);
      while (!name.empty() && is_name_end(name.back())) name.remove_suffix(1);
      // The full names are compared, prefix included, so <w:p> must be closed by </w:p>.
      if (open.empty() || open.back() != name) break;  // mismatched end tag: malformed
      open.pop_back();
      // Only an end tag adds the newline: <w:p>Hi</w:p> gives "Hi" and a line break, while a
      // self-closing <w:p/> adds nothing.
      if (local_name(name) == "p") out += '\n';
      pos = end + 1;
    } else {
      const size_t end = markup_tag_close(xml, pos + 1);
      if (end == std::string_view::npos) break;
      size_t name_end = pos + 1;
      while (name_end < end && !is_name_end(xml[name_end])) ++name_end;
      const std::string_view name = xml.substr(pos + 1, name_end - pos - 1);
      if (name.empty()) break;
      // A self-closing element has no end tag to pop it, so pushing it would make the next end tag
      // look mismatched.
      if (xml[end - 1] != '/') open.push_back(name);
      pos = end + 1;
    }
  }
  return out;
}

ExtractResult extract_docx_text(std::string_view bytes, std::size_t max_member_bytes) {
  auto archive = open_archive(bytes);
  if (!archive) return extract_failure("zip open: " + archive.error());

  zip_stat_t stat;
  zip_stat_init(&stat);
  std::optional<std::uint64_t> declared_size;
  // The size is used only when libzip marks it as valid; otherwise the read relies on its running
  // cap alone.
  if (zip_stat(archive->get(), kDocumentMember, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    declared_size = stat.size;
  }
  // Declared after the archive, so it is destroyed first: the member is closed before the archive
  // it belongs to.
  ZipFile file(zip_fopen(archive->get(), kDocumentMember, 0));
  if (!file) {
    return extract_failure(std::string("missing word/document.xml: ") + zip_strerror(archive->get()));
  }
  auto data = read_member(file.get(), declared_size, max_member_bytes);
  if (!data) return extract_failure("read document.xml: " + data.error());
  // Invalid UTF-8 fails the extraction instead of being repaired, so the scanner sees only valid
  // text.
  if (auto fault = utf8_fault_description(*data)) return extract_failure("read document.xml: " + *fault);

  // A view into data, which stays alive until the scanner has returned its own string.
  std::string_view xml = *data;
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);  // a byte-order mark is no text
  return docx_xml_text(xml);
}

}  // namespace corvane::attachments
