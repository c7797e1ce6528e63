/*
 * Reduces a task's free text and its grants to the signals that specialists are compared by.
 * extract_task_signals lower-cases text and grants into one scratch string and scans it three
 * times: for extensions, for language names, and word by word for verbs. Lower-casing must come
 * first, because the tables are lower case and are matched exactly. Finds go through push_unique,
 * so the order of the scans, tables and words decides the order of the lists.
 */
#include "pipeline/specialists/task_signals.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/unicode_text.h"

namespace corvane::pipeline::specialists {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Entries are tested in this order as plain substrings, so foo.tsx yields the file types .ts and
// .tsx, and the language typescript once.
constexpr std::array<Pair, 26> kExtensions = {{
    {".py", "python"},   {".rs", "rust"},       {".ts", "typescript"}, {".tsx", "typescript"}, {".js", "javascript"},
    {".jsx", "javascript"}, {".go", "go"},      {".java", "java"},     {".rb", "ruby"},        {".c", "c"},
    {".h", "c"},         {".cpp", "cpp"},       {".cc", "cpp"},        {".cs", "csharp"},      {".php", "php"},
    {".swift", "swift"}, {".kt", "kotlin"},     {".md", "markdown"},   {".json", "json"},      {".yaml", "yaml"},
    {".yml", "yaml"},    {".toml", "toml"},     {".sql", "sql"},       {".sh", "shell"},       {".html", "html"},
    {".css", "css"},
}};

// Keyword, then the name stored for it.
constexpr std::array<Pair, 25> kLanguageKeywords = {{
    {"python", "python"},   {"rust", "rust"},     {"typescript", "typescript"}, {"javascript", "javascript"},
    {"golang", "go"},       {"go", "go"},         {"java", "java"},             {"ruby", "ruby"},
    {"cpp", "cpp"},         {"c++", "cpp"},       {"csharp", "csharp"},         {"c#", "csharp"},
    {"php", "php"},         {"swift", "swift"},   {"kotlin", "kotlin"},         {"markdown", "markdown"},
    {"json", "json"},       {"yaml", "yaml"},     {"toml", "toml"},             {"sql", "sql"},
    {"shell", "shell"},     {"bash", "shell"},    {"html", "html"},             {"css", "css"},
    {"terraform", "terraform"},
}};

constexpr std::array<std::string_view, 37> kVerbs = {
    "implement", "write",  "add",     "create", "build",  "refactor", "fix",    "debug",   "edit",    "change",
    "update",    "modify", "read",    "inspect", "find",  "search",   "analyze", "assess", "review",  "optimize",
    "document",  "summarize", "test", "verify", "check",  "render",   "author", "process", "parse",   "convert",
    "migrate",   "delete", "remove",  "rename", "format", "lint",     "deploy",
};

constexpr std::array<std::string_view, 5> kSuffixes = {"ing", "ed", "es", "s", "d"};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_verb(std::string_view word) { return std::find(kVerbs.begin(), kVerbs.end(), word) != kVerbs.end(); }

void append_lowered(std::string& out, std::string_view text) {
  for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `keyword` occurs with no ASCII letter or digit on either side; a hit that fails the
// test does not end the search.
bool occurs_as_word(std::string_view haystack, std::string_view keyword) {
  // Resuming one character later lets a good hit follow a failed one: for go in "good to go" the
  // hit at 0 fails on the letter after it, and the one at 8 succeeds.
  for (std::size_t at = haystack.find(keyword); at != std::string_view::npos; at = haystack.find(keyword, at + 1)) {
    const std::size_t end = at + keyword.size();
    const bool free_before = at == 0 || !is_ascii_alnum(haystack[at - 1]);
    const bool free_after = end == haystack.size() || !is_ascii_alnum(haystack[end]);
    if (free_before && free_after) return true;
  }
  return false;
}

// The verb a word stands for, directly or through one suffix; empty when none.
std::string_view verb_of(std::string_view word) {
  // Tried whole first, so that process and assess are found before their final s could be taken
  // for a suffix.
  if (is_verb(word)) return word;
  // A failed suffix leads on to the next: updated fails with ed (updat) and succeeds with d
  // (update).
  for (std::string_view suffix : kSuffixes) {
    // ends_with guarantees that the subtraction cannot wrap; at least two characters must remain.
    if (!word.ends_with(suffix) || word.size() - suffix.size() < 2) continue;
    const std::string_view stem = word.substr(0, word.size() - suffix.size());
    if (is_verb(stem)) return stem;
    const bool doubled_end = stem.size() >= 2 && stem[stem.size() - 1] == stem[stem.size() - 2];
    // Undoes a doubled consonant: debugged loses ed, leaving debugg, which is no verb, then one g,
    // giving debug. The whole stem is tried first, so adding gives add and keeps its second d.
    if ((suffix == "ing" || suffix == "ed") && doubled_end) {
      const std::string_view shorter = stem.substr(0, stem.size() - 1);
      if (is_verb(shorter)) return shorter;
    }
  }
  return {};
}

}  // namespace

void push_unique(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

TaskSignals extract_task_signals(const std::string& task, const std::optional<std::string>& expected_result,
                                 std::span<const std::string> grants, const std::optional<std::string>& parent_domain) {
  TaskSignals signals;
  signals.text = task;
  if (expected_result && !trim_unicode(*expected_result).empty()) signals.text += "\n" + *expected_result;

  std::string haystack;
  append_lowered(haystack, signals.text);
  // Grants join the scratch string only; signals.text keeps its original case and holds no grants.
  // The blank keeps the text's last word apart from the grant: fix and file.read give the verbs
  // fix and read, not a single word fixfile.
  for (const std::string& grant : grants) {
    haystack += ' ';
    append_lowered(haystack, grant);
  }

  for (const auto& [extension, language] : kExtensions) {
    if (haystack.find(extension) == std::string::npos) continue;
    push_unique(signals.file_types, std::string(extension));
    push_unique(signals.languages, std::string(language));
  }
  for (const auto& [keyword, stored] : kLanguageKeywords) {
    if (occurs_as_word(haystack, keyword)) push_unique(signals.languages, std::string(stored));
  }

  std::size_t at = 0;
  while (at < haystack.size()) {
    // Bytes of non-ASCII characters separate words just as punctuation does; read_file is split
    // into read and file.
    if (!is_ascii_alnum(haystack[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < haystack.size() && is_ascii_alnum(haystack[end])) ++end;
    const std::string_view verb = verb_of(std::string_view(haystack).substr(at, end - at));
    // The view may point into haystack, hence the copy into an owned string.
    if (!verb.empty()) push_unique(signals.task_verbs, std::string(verb));
    at = end;
  }

  if (parent_domain && !trim_unicode(*parent_domain).empty()) signals.domain = *parent_domain;
  return signals;
}

}  // namespace corvane::pipeline::specialists
