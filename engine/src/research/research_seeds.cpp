/*
 * Builds the catalogue of crawl seeds and splits text into the terms used to match them. The
 * catalogue is a compiled-in table followed by the seeds of an optional TOML file, whose entries
 * may be tables or positional arrays. Parsing is strict and reports the first fault with the
 * seed's index, while loading is lenient and falls back to the built-in seeds. The same term
 * splitter serves queries and seed titles, so both sides are compared in one form.
 */
#include "research/research_seeds.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/status_line.h"
#include "core/toml_text.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"

namespace corvane::research {
namespace {

constexpr std::string_view kLogTarget = "corvane_engine::cli::research::seeds";

// Table row made of views on string literals. The keyword list does not own its elements, so a
// copied row still points at the table's storage; builtin_research_seeds makes the owning copies.
struct BuiltinSeed {
  std::string_view id;
  std::string_view title;
  std::string_view start_url;
  std::string_view allow_host;
  std::uint64_t max_depth;
  std::uint64_t max_pages;
  std::initializer_list<std::string_view> keywords;
};

// Public documentation sites, every start page over TLS with its one allowed host.
const std::array<BuiltinSeed, 16>& builtin_table() {
  // The array size must match the number of rows: a spare slot would become a blank seed, and an
  // extra row would not compile. The two numbers in a row are depth first, then pages.
  static const std::array<BuiltinSeed, 16> table = {{
      {"rust-std", "Rust Standard Library", "https://doc.rust-lang.org/std/", "doc.rust-lang.org", 2, 24,
       {"rust", "std", "vec", "option", "result", "iterator", "hashmap", "string", "slice", "trait"}},
      {"rust-book", "The Rust Programming Language", "https://doc.rust-lang.org/book/", "doc.rust-lang.org", 2, 20,
       {"rust", "ownership", "borrow", "lifetime", "cargo", "trait", "enum", "match", "learn"}},
      {"rust-reference", "The Rust Reference", "https://doc.rust-lang.org/reference/", "doc.rust-lang.org", 2, 18,
       {"rust", "reference", "semantics", "grammar", "unsafe", "macro"}},
      {"tokio", "Tokio Tutorial", "https://tokio.rs/tokio/tutorial", "tokio.rs", 2, 20,
       {"tokio", "async", "await", "runtime", "spawn", "future", "task", "select"}},
      {"mdn-js", "MDN JavaScript", "https://developer.mozilla.org/en-US/docs/Web/JavaScript", "developer.mozilla.org", 1,
       30, {"javascript", "js", "ecmascript", "array", "promise", "async", "object", "closure"}},
      {"mdn-web", "MDN Web APIs", "https://developer.mozilla.org/en-US/docs/Web/API", "developer.mozilla.org", 1, 30,
       {"web", "api", "dom", "browser", "fetch", "event", "websocket", "canvas"}},
      {"mdn-css", "MDN CSS", "https://developer.mozilla.org/en-US/docs/Web/CSS", "developer.mozilla.org", 1, 24,
       {"css", "flexbox", "grid", "selector", "style", "layout", "animation"}},
      {"mdn-http", "MDN HTTP", "https://developer.mozilla.org/en-US/docs/Web/HTTP", "developer.mozilla.org", 1, 24,
       {"http", "header", "status", "cors", "cache", "request", "cookie", "method"}},
      {"python", "Python Documentation", "https://docs.python.org/3/", "docs.python.org", 2, 26,
       {"python", "py", "list", "dict", "asyncio", "pip", "class", "decorator", "generator"}},
      {"typescript", "TypeScript Handbook", "https://www.typescriptlang.org/docs/handbook/intro.html",
       "typescriptlang.org", 2, 22, {"typescript", "ts", "type", "interface", "generics", "enum", "narrowing"}},
      {"go", "Go Documentation", "https://go.dev/doc/", "go.dev", 2, 22,
       {"go", "golang", "goroutine", "channel", "slice", "interface", "defer", "context"}},
      {"cppreference", "cppreference", "https://en.cppreference.com/w/cpp", "en.cppreference.com", 2, 24,
       {"cpp", "c++", "stl", "vector", "template", "std", "constexpr", "move"}},
      {"postgres", "PostgreSQL Documentation", "https://www.postgresql.org/docs/current/", "postgresql.org", 2, 24,
       {"postgres", "postgresql", "sql", "query", "index", "psql", "join", "transaction"}},
      {"react", "React Reference", "https://react.dev/reference/react", "react.dev", 2, 22,
       {"react", "hook", "component", "jsx", "usestate", "useeffect", "props", "context"}},
      {"node", "Node.js API", "https://nodejs.org/api/", "nodejs.org", 1, 24,
       {"node", "nodejs", "npm", "fs", "stream", "buffer", "http", "module"}},
      {"rfcs", "IETF RFCs", "https://www.rfc-editor.org/rfc/", "rfc-editor.org", 1, 14,
       {"rfc", "protocol", "spec", "ietf", "standard", "tcp", "tls", "oauth"}},
  }};
  return table;
}

// The order is part of the file format: it gives the place of each value in an array seed, and
// read_seed uses the same positions as literal numbers. The required fields must stay in front.
constexpr std::array<std::string_view, 7> kFields = {"id",       "title",     "start_urls", "allow_hosts",
                                                     "keywords", "max_depth", "max_pages"};
constexpr std::size_t kRequiredFields = 4;

// Compared after lower-casing, so entries must be lower case. Single ASCII letters need no entry
// because the length test drops them. "go" has to stay out: the query "go channel" scores 4 for
// the Go seed, and would score 2 without that term.
constexpr std::array<std::string_view, 27> kStopWords = {
    "an", "to", "of", "in", "on", "or", "is", "do", "my", "it", "as", "at", "by", "be",
    "the", "for", "and", "are", "how", "why", "can", "use", "does", "with", "what", "when", "using"};

// The index counts from 0, so the first seed in the file is reported as seed 0.
EngineError seed_fault(std::size_t index, std::string_view what) {
  return EngineError::validation(fmt::format("seeds.toml: seed {}: {}", index, what));
}

Result<std::string> string_value(const toml::node& node, std::size_t index, std::string_view field) {
  if (!node.is_string()) return fail(seed_fault(index, fmt::format("`{}` must be a string", field)));
  return std::string(node.as_string()->get());
}

// One element of another type rejects the whole list; an empty array is accepted.
Result<std::vector<std::string>> string_list(const toml::node& node, std::size_t index, std::string_view field) {
  if (!node.is_array()) return fail(seed_fault(index, fmt::format("`{}` must be an array of strings", field)));
  std::vector<std::string> values;
  for (const toml::node& element : *node.as_array()) {
    if (!element.is_string()) return fail(seed_fault(index, fmt::format("`{}` must be an array of strings", field)));
    values.emplace_back(element.as_string()->get());
  }
  return values;
}

Result<std::uint64_t> count_value(const toml::node& node, std::size_t index, std::string_view field) {
  // The type is tested first because as_integer gives null for other nodes, so a float such as 3.0
  // is rejected too. Negative values must stop here, or the cast below would turn them into huge
  // counts.
  if (!node.is_integer() || node.as_integer()->get() < 0) {
    return fail(seed_fault(index, fmt::format("`{}` must be a whole number of at least 0", field)));
  }
  return static_cast<std::uint64_t>(node.as_integer()->get());
}

// The node of field `position` of a seed written as a table (by key) or an array (by place).
const toml::node* field_node(const toml::node& seed, std::size_t position) {
  // The caller must have checked that the seed is a table or an array, since the array branch
  // dereferences without a test. Null means the field is absent, which for an array is any place
  // past its end.
  if (const toml::table* table = seed.as_table()) return table->get(kFields[position]);
  const toml::array& values = *seed.as_array();
  return position < values.size() ? values.get(position) : nullptr;
}

Result<Seed> read_seed(const toml::node& node, std::size_t index) {
  if (!node.is_table() && !node.is_array()) return fail(seed_fault(index, "must be a table or an array"));
  // Only arrays are checked for surplus values; an unknown key in a table is ignored.
  if (node.is_array() && node.as_array()->size() > kFields.size()) {
    return fail(seed_fault(index, fmt::format("an array seed holds at most {} values", kFields.size())));
  }
  // All required fields are checked before any is read, which is why the id and title lookups
  // below can be dereferenced directly.
  for (std::size_t position = 0; position < kRequiredFields; ++position) {
    if (!field_node(node, position)) return fail(seed_fault(index, json::missing_field_message(kFields[position])));
  }
  Seed seed;
  auto id = string_value(*field_node(node, 0), index, kFields[0]);
  if (!id) return fail(id.error());
  seed.id = std::move(*id);
  auto title = string_value(*field_node(node, 1), index, kFields[1]);
  if (!title) return fail(title.error());
  seed.title = std::move(*title);
  // Places 2 and 3 are required and 4 is optional, so a null node here can only mean missing
  // keywords. An empty list of start URLs passes.
  for (auto [position, list] : {std::pair{2, &seed.start_urls}, {3, &seed.allow_hosts}, {4, &seed.keywords}}) {
    const toml::node* value = field_node(node, position);
    if (!value) continue;
    auto strings = string_list(*value, index, kFields[position]);
    if (!strings) return fail(strings.error());
    *list = std::move(*strings);
  }
  // An absent limit keeps the default of Seed. In an array seed, giving max_depth means giving
  // keywords as well, because places cannot be skipped.
  for (auto [position, count] : {std::pair{5, &seed.max_depth}, {6, &seed.max_pages}}) {
    const toml::node* value = field_node(node, position);
    if (!value) continue;
    auto number = count_value(*value, index, kFields[position]);
    if (!number) return fail(number.error());
    *count = *number;
  }
  return seed;
}

}  // namespace

std::filesystem::path seeds_file_path() { return config::resolve_data_dir("CORVANE_WEB_DIR", "web") / "seeds.toml"; }

std::vector<Seed> builtin_research_seeds() {
  std::vector<Seed> seeds;
  for (const BuiltinSeed& builtin : builtin_table()) {
    // The braces follow the member order of Seed; keywords start empty and are filled by the loop.
    Seed seed{std::string(builtin.id), std::string(builtin.title), {std::string(builtin.start_url)},
              {std::string(builtin.allow_host)}, {}, builtin.max_depth, builtin.max_pages};
    for (std::string_view keyword : builtin.keywords) seed.keywords.emplace_back(keyword);
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

// All or nothing: the first faulty seed fails the whole text, and the good seeds before it are
// dropped.
Result<std::vector<Seed>> parse_seeds_file(std::string_view text) {
  auto parsed = parse_toml_file_text(text, "seeds.toml", &EngineError::validation);
  if (!parsed) return fail(parsed.error());
  const toml::table& root = *parsed;
  std::vector<Seed> seeds;
  const toml::node* list = root.get("seed");
  // A file without a `seed` key is valid and adds no seeds.
  if (!list) return seeds;
  if (!list->is_array()) return fail(EngineError::validation("seeds.toml: `seed` must be an array of seeds"));
  std::size_t index = 0;
  for (const toml::node& element : *list->as_array()) {
    auto seed = read_seed(element, index++);
    if (!seed) return fail(seed.error());
    seeds.push_back(std::move(*seed));
  }
  return seeds;
}

// Never reports an error to the caller. A file that is absent, unreadable or not valid UTF-8 is
// passed over silently, whereas one that fails to parse is logged and then ignored.
std::vector<Seed> load_research_seeds() {
  std::vector<Seed> seeds = builtin_research_seeds();
  const std::filesystem::path path = seeds_file_path();
  auto text = platform::read_file_if_exists(path);
  if (!text || !*text || !is_valid_utf8(**text)) return seeds;
  auto file_seeds = parse_seeds_file(**text);
  if (!file_seeds) {
    log_warn(kLogTarget, fmt::format("ignoring {}: {}", path.string(), file_seeds.error().display()));
    return seeds;
  }
  // Appended without comparing ids, so a file seed with a built-in id stands beside it and does
  // not replace it. Built-in seeds come first and therefore win equal scores in
  // choose_research_seeds.
  seeds.insert(seeds.end(), std::make_move_iterator(file_seeds->begin()), std::make_move_iterator(file_seeds->end()));
  return seeds;
}

// Returns the distinct terms in sorted order. "How to use C++ with Rust-std?" gives "c++", "rust"
// and "std": the hyphen splits, the plus signs stay, and the other words are stop words.
std::set<std::string> research_query_terms(std::string_view text) {
  std::set<std::string> terms;
  std::string word;
  auto finish = [&] {
    const bool stop = std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
    // The length is in bytes, so "c" is dropped and "c#" stays, as does a single non-ASCII letter,
    // which takes at least two bytes in UTF-8.
    if (word.size() >= 2 && !stop) terms.insert(word);
    word.clear();
  };
  for (char32_t c : collect_chars(to_lower_ascii(text))) {
    if (c == U'#' || c == U'+' || is_alphanumeric(c)) {
      append_utf8(word, c);
    } else {
      finish();
    }
  }
  // Text that ends in a word has no separator after it, so the last term is added here.
  finish();
  return terms;
}

}  // namespace corvane::research
