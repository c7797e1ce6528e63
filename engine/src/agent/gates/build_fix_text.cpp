#include "agent/gates/build_fix_text.h"

#include <array>
#include <utility>

#include "core/unicode_text.h"

namespace corvane::agent::gates {
namespace {

constexpr std::string_view kFence = "```";

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kLanguages = {{
    {"c", "C"},           {"h", "C"},           {"cc", "C++"},         {"cpp", "C++"},        {"hpp", "C++"},
    {"cs", "C#"},         {"py", "Python"},     {"js", "JavaScript"},  {"mjs", "JavaScript"}, {"cjs", "JavaScript"},
    {"jsx", "JavaScript"}, {"ts", "TypeScript"}, {"tsx", "TypeScript"}, {"go", "Go"},         {"rs", "Rust"},
    {"rb", "Ruby"},       {"php", "PHP"},       {"sql", "SQL"},        {"java", "Java"},      {"sh", "shell"},
}};

}  // namespace

std::string language_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string extension = to_lower_ascii(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (const auto& [ext, name] : kLanguages) {
    if (extension == ext) return std::string(name);
  }
  return "code";
}

std::string first_nonblank_lines(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t taken = 0;
  std::size_t start = 0;
  while (taken < n && start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_unicode(line).empty()) {
      if (taken > 0) out += ' ';
      out += line;
      ++taken;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string strip_code_fences(std::string_view reply) {
  std::string_view body = trim_unicode(reply);
  if (!body.starts_with(kFence)) return std::string(body);
  body.remove_prefix(kFence.size());
  if (const auto newline = body.find('\n'); newline != std::string_view::npos) body.remove_prefix(newline + 1);
  body = trim_end_unicode(body);
  if (body.ends_with(kFence)) body.remove_suffix(kFence.size());
  return std::string(trim_end_unicode(body));
}

}  // namespace corvane::agent::gates
