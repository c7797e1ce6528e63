#include "research/html_scan.h"

#include <gumbo.h>

namespace corvane::research {
namespace {

bool is_tag_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool starts_tag_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the tag whose name starts at `from` (past its ">"), quoted attribute values skipped.
std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    if (quote) {
      if (html[i] == quote) quote = 0;
    } else if (html[i] == '"' || html[i] == '\'') {
      quote = html[i];
    } else if (html[i] == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// Elements that add no lasting depth: void elements, and those whose end tag may be left out
// (the parser closes them at the next of their kind). gumbo's own table finds the tag.
bool adds_no_depth(std::string_view name) {
  switch (gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()))) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR: case GUMBO_TAG_P: case GUMBO_TAG_LI:
    case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
    case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP: case GUMBO_TAG_RP: case GUMBO_TAG_RT: case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_HTML: case GUMBO_TAG_HEAD: case GUMBO_TAG_BODY: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_KEYGEN: case GUMBO_TAG_FRAME: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
      return true;
    default:
      return false;
  }
}

// Elements whose content is text up to their end tag, never markup.
bool holds_raw_text(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
         name == "iframe" || name == "noembed" || name == "noframes";
}

}  // namespace

TagName::TagName(std::string_view html, std::size_t from) {
  while (from < html.size() && size_ < sizeof letters_ && is_tag_letter(html[from])) {
    letters_[size_++] = static_cast<char>(html[from++] | 0x20);
  }
}

void scan_tags(std::string_view html, const ScanVisitor& visit) {
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const std::size_t end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    const std::size_t name_at = at + (closing ? 2 : 1);
    if (name_at >= html.size() || !starts_tag_name(html[name_at])) {
      ++at;
      continue;
    }
    ScannedTag tag{at, tag_end(html, name_at), TagName(html, name_at), closing, false, false};
    const std::string_view name = tag.name.view();
    if (!closing && name == "plaintext") return;
    tag.raw_text = !closing && holds_raw_text(name);
    tag.adds_depth = !tag.raw_text && !adds_no_depth(name);
    if (!visit(tag)) return;
    at = tag.end;
    if (tag.raw_text) {
      std::size_t close = at;
      while ((close = html.find("</", close)) != std::string_view::npos && TagName(html, close + 2).view() != name) {
        close += 2;
      }
      at = close == std::string_view::npos ? html.size() : close;
    }
  }
}

// The parser's cost grows with the square of the depth (each start tag searches the open
// elements), so a page of a million unclosed elements would take hours; real pages stay far
// below the bound and pass unchanged.
std::optional<std::string> with_bounded_nesting(std::string_view html, std::size_t max_depth, const ScanVisitor& also) {
  std::string out;
  std::size_t depth = 0;
  std::size_t copied = 0;
  bool also_wants_more = static_cast<bool>(also);
  scan_tags(html, [&](const ScannedTag& tag) {
    if (also_wants_more) also_wants_more = also(tag);
    if (!tag.adds_depth) return true;
    if (tag.closing) {
      if (depth > 0) --depth;
    } else if (++depth > max_depth) {
      --depth;
      out.append(html.substr(copied, tag.at - copied));
      copied = tag.end;
    }
    return true;
  });
  if (copied == 0) return std::nullopt;
  out.append(html.substr(copied));
  return out;
}

}  // namespace corvane::research
