#include "research/html_scan.h"

#include <algorithm>
#include <cstring>

#include "core/markup_tag.h"

namespace corvane::research {
namespace {

bool is_tag_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool starts_tag_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Past the ">" that ends the tag whose name starts at `from`; the page's end when none does.
std::size_t tag_end(std::string_view html, std::size_t from) {
  const std::size_t close = markup_tag_close(html, from);
  return close == std::string_view::npos ? html.size() : close + 1;
}

enum class TagKind {
  kPlain,
  kNoDepth,    // void, or closed by the next of its kind: adds no lasting depth
  kRawText,    // its content (up to its end tag) is text, never markup
  kPlaintext,  // all after it is text
};

struct KnownTag {
  std::string_view name;
  TagKind kind;
};

// The tags the scan treats apart, by the size of their names: a search among a few, not a hash
// of every tag.
constexpr KnownTag kKnownTags[] = {
    {"p", TagKind::kNoDepth},         {"br", TagKind::kNoDepth},       {"dd", TagKind::kNoDepth},
    {"dt", TagKind::kNoDepth},        {"hr", TagKind::kNoDepth},       {"li", TagKind::kNoDepth},
    {"rp", TagKind::kNoDepth},        {"rt", TagKind::kNoDepth},       {"td", TagKind::kNoDepth},
    {"th", TagKind::kNoDepth},        {"tr", TagKind::kNoDepth},       {"col", TagKind::kNoDepth},
    {"img", TagKind::kNoDepth},       {"wbr", TagKind::kNoDepth},      {"xmp", TagKind::kRawText},
    {"area", TagKind::kNoDepth},      {"base", TagKind::kNoDepth},     {"body", TagKind::kNoDepth},
    {"head", TagKind::kNoDepth},      {"html", TagKind::kNoDepth},     {"link", TagKind::kNoDepth},
    {"meta", TagKind::kNoDepth},      {"embed", TagKind::kNoDepth},    {"frame", TagKind::kNoDepth},
    {"input", TagKind::kNoDepth},     {"param", TagKind::kNoDepth},    {"style", TagKind::kRawText},
    {"tbody", TagKind::kNoDepth},     {"tfoot", TagKind::kNoDepth},    {"thead", TagKind::kNoDepth},
    {"title", TagKind::kRawText},     {"track", TagKind::kNoDepth},    {"iframe", TagKind::kRawText},
    {"keygen", TagKind::kNoDepth},    {"option", TagKind::kNoDepth},   {"script", TagKind::kRawText},
    {"source", TagKind::kNoDepth},    {"bgsound", TagKind::kNoDepth},  {"caption", TagKind::kNoDepth},
    {"noembed", TagKind::kRawText},   {"basefont", TagKind::kNoDepth}, {"colgroup", TagKind::kNoDepth},
    {"noframes", TagKind::kRawText},  {"optgroup", TagKind::kNoDepth}, {"textarea", TagKind::kRawText},
    {"plaintext", TagKind::kPlaintext},
};

TagKind kind_of(std::string_view name) {
  const auto by_size = [](const KnownTag& a, const KnownTag& b) { return a.name.size() < b.name.size(); };
  const auto [first, last] = std::equal_range(std::begin(kKnownTags), std::end(kKnownTags), KnownTag{name, {}}, by_size);
  const auto known = std::find_if(first, last, [&](const KnownTag& tag) {
    return tag.name[0] == name[0] && std::memcmp(tag.name.data(), name.data(), name.size()) == 0;
  });
  return known == last ? TagKind::kPlain : known->kind;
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
    if (at + 1 < html.size() && html[at + 1] == '!' && html.substr(at, 4) == "<!--") {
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
    const TagKind kind = kind_of(name);
    if (!closing && kind == TagKind::kPlaintext) return;
    tag.raw_text = !closing && kind == TagKind::kRawText;
    // Only an element that adds depth as it opens takes it away as it closes: an end tag of an
    // element whose content is text closes nothing the scan counted.
    tag.adds_depth = kind == TagKind::kPlain;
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
