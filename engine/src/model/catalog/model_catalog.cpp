/*
 * Turns `catalog.json` into `CatalogEntry` values and back, and does the same for the JSON forms
 * of a `ModelRef`. Reading goes from the text through parse_model_catalog to read_entry and
 * read_provider, and the first error at any depth ends the parse. load_model_catalog turns that
 * error into a warning and an empty list, while callers of the parser get the error itself. Saving
 * holds one process-wide lock while it builds the text, keeps an unreadable old file aside, writes
 * a temporary file and renames it into place. Writers and readers spell the same keys and kinds
 * separately, so both sides have to change together.
 */
#include "model/catalog/model_catalog.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/digest.h"
#include "core/record_fields.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::model {
namespace {

EngineError bad(std::string message) { return EngineError::serialization(std::move(message)); }

// One element that is not a string refuses the whole array, so a caller never gets a shortened
// list.
Result<std::vector<std::string>> read_text_array(const json::Value& value, std::string_view field) {
  if (!value.is_array()) return fail(bad(fmt::format("{} for field `{}`", json::invalid_type(value, "a sequence").message(), field)));
  std::vector<std::string> out;
  for (const auto& element : value) {
    if (!element.is_string()) {
      return fail(bad(fmt::format("{} for field `{}`", json::invalid_type(element, "a string").message(), field)));
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Kinds are matched exactly, so "Ollama" is an unknown variant. Keys the chosen variant does not
// use are ignored: a `vendor` beside "ollama" has no effect.
Result<Provider> read_provider(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "internally tagged enum Provider"));
  auto kind = json::string_field(value, "kind");
  if (!kind) return fail(kind.error());
  if (*kind == "ollama") return Provider{Provider::Ollama{}};
  if (*kind == "openai_api") return Provider{Provider::OpenaiApi{}};
  if (*kind == "platform_funded") return Provider{Provider::PlatformFunded{}};
  if (*kind == "cloud") {
    auto vendor = json::string_field(value, "vendor");
    if (!vendor) return fail(vendor.error());
    return Provider{Provider::Cloud{std::move(*vendor)}};
  }
  if (*kind == "external_cli") {
    auto binary = json::string_field(value, "binary");
    if (!binary) return fail(binary.error());
    Provider::ExternalCli cli{std::move(*binary), {}};
    // A missing `args` leaves the list empty; a present one must be an array, so `null` is
    // refused.
    if (auto args = value.find("args"); args != value.end()) {
      auto list = read_text_array(*args, "args");
      if (!list) return fail(list.error());
      cli.args = std::move(*list);
    }
    return Provider{std::move(cli)};
  }
  // Serves only the error text. A new kind also needs a branch above and a name in Provider::kind.
  static constexpr std::array<std::string_view, 5> kProviderKinds = {"ollama", "openai_api", "cloud", "external_cli",
                                                                      "platform_funded"};
  return fail(json::unknown_variant(*kind, kProviderKinds));
}

// Members are checked in a fixed order: the five strings, the provider, the encrypted key, the
// token count, the header. When several are bad, the error is for the first in this order,
// wherever they stand in the file.
Result<CatalogEntry> read_entry(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct CatalogEntry"));
  CatalogEntry entry;
  for (auto [name, field] : {std::pair{"id", &entry.id}, std::pair{"name", &entry.name},
                             std::pair{"baseUrl", &entry.base_url}, std::pair{"model", &entry.model},
                             std::pair{"createdAt", &entry.created_at}}) {
    auto text = json::string_field(value, name);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  auto provider_value = json::required_field(value, "provider");
  if (!provider_value) return fail(provider_value.error());
  auto provider = read_provider(**provider_value);
  if (!provider) return fail(provider.error());
  entry.provider = std::move(*provider);
  auto key = json::optional_string_field(value, "apiKeyEnc");
  if (!key) return fail(key.error());
  entry.api_key_enc = std::move(*key);
  auto tokens = json::u64_field(value, "contextTokens");
  if (!tokens) return fail(tokens.error());
  // Read as 64 bits first so that an oversized count is refused instead of being cut down by the
  // cast: 4294967295 is accepted, while 4294967296 would otherwise become 0.
  if (*tokens > std::numeric_limits<std::uint32_t>::max()) {
    return fail(bad(fmt::format("invalid value: integer `{}`, expected u32", *tokens)));
  }
  entry.context_tokens = static_cast<std::uint32_t>(*tokens);
  // Only an absent key keeps the empty default; once the key is there, an error in reading it
  // refuses the entry.
  if (value.contains("authHeader")) {
    auto header = json::string_field(value, "authHeader");
    if (!header) return fail(header.error());
    entry.auth_header = std::move(*header);
  }
  return entry;
}

// `args` is written even when it is empty, although read_provider accepts an object without it.
json::Ordered provider_to_json(const Provider& provider) {
  json::Ordered out = json::Ordered::object();
  out["kind"] = std::string(provider.kind());
  if (const auto* cloud = std::get_if<Provider::Cloud>(&provider.variant)) out["vendor"] = cloud->vendor;
  if (const auto* cli = std::get_if<Provider::ExternalCli>(&provider.variant)) {
    out["binary"] = cli->binary;
    out["args"] = cli->args;
  }
  return out;
}

json::Ordered entry_to_json(const CatalogEntry& entry) {
  json::Ordered out = json::Ordered::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["provider"] = provider_to_json(entry.provider);
  out["baseUrl"] = entry.base_url;
  out["model"] = entry.model;
  // Written as null when there is no key, so every entry carries the same nine members.
  out["apiKeyEnc"] = entry.api_key_enc ? json::Ordered(*entry.api_key_enc) : json::Ordered(nullptr);
  out["contextTokens"] = entry.context_tokens;
  out["createdAt"] = entry.created_at;
  out["authHeader"] = entry.auth_header;
  return out;
}

enum class CatalogFile { Missing, Readable, Unreadable };

// Decides whether a save may simply replace the present file. A failed read and a failed parse
// both count as Unreadable. The parser is the one loading uses, so a file with a single bad entry
// is kept aside too.
CatalogFile inspect_catalog_file(const std::filesystem::path& path) {
  auto content = platform::read_file_if_exists(path);
  if (!content) return CatalogFile::Unreadable;
  if (!*content) return CatalogFile::Missing;
  return parse_model_catalog(**content) ? CatalogFile::Readable : CatalogFile::Unreadable;
}

// Keeps a catalog that no longer reads aside before it is replaced.
Result<void> keep_unreadable_catalog_aside(const std::filesystem::path& path) {
  auto aside = platform::set_unreadable_file_aside(path, "not a model catalogue", "a new catalogue is written");
  if (!aside) return fail(EngineError::io(fmt::format("write catalog: {}", aside.error().message())));
  return {};
}

// C++ creates a function-local static once, even when several threads arrive together. Saves need
// the lock because they all use the same temporary file name.
std::mutex& save_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string_view Provider::kind() const {
  // Indexed by the position of the active alternative, so the names must follow the variant's type
  // list: Cloud stands third there, index 2, which gives "cloud". Reordering one without the other
  // would write wrong kinds to the file.
  static constexpr std::string_view kinds[] = {"ollama", "openai_api", "cloud", "external_cli", "platform_funded"};
  return kinds[variant.index()];
}

std::filesystem::path model_catalog_path() {
  return config::resolve_data_dir("CORVANE_CATALOG_DIR", "catalog") / "catalog.json";
}

// Accepts an object with `entries`, or an array whose single element is the entries list. `{}`,
// `[]` and `[[]]` all give an empty catalog; an array of two elements is refused.
Result<Catalog> parse_model_catalog(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  // Points into `document`, which therefore has to stay alive until the loop below is done.
  const json::Value* entries = nullptr;
  if (document->is_object()) {
    if (auto it = document->find("entries"); it != document->end()) entries = &*it;
  } else if (document->is_array()) {
    if (document->size() > 1) {
      return fail(bad(fmt::format("invalid length {}, expected struct Catalog with 1 element", document->size())));
    }
    if (!document->empty()) entries = &(*document)[0];
  } else {
    return fail(json::invalid_type(*document, "struct Catalog"));
  }
  Catalog catalog;
  // Only a list that was left out reads as empty; `"entries": null` reaches the next check and is
  // refused.
  if (!entries) return catalog;
  if (!entries->is_array()) return fail(json::invalid_type(*entries, "a sequence"));
  for (const auto& element : *entries) {
    auto entry = read_entry(element);
    if (!entry) return fail(entry.error());
    catalog.entries.push_back(std::move(*entry));
  }
  return catalog;
}

std::string serialize_model_catalog(const Catalog& catalog) {
  json::Ordered document = json::Ordered::object();
  document["entries"] = json::Ordered::array();
  for (const auto& entry : catalog.entries) document["entries"].push_back(entry_to_json(entry));
  return json::to_pretty(document);
}

std::vector<CatalogEntry> load_model_catalog() {
  constexpr std::string_view kInstead =
      "no catalogue model is offered (the file is kept aside when the catalogue is saved next)";
  const auto path = model_catalog_path();
  auto content = platform::read_file_if_exists(path);
  // A failed read is warned about, a missing file is not; both end in an empty list.
  if (!content) platform::warn_unreadable_file(path, content.error().message(), kInstead);
  if (!content || !*content) return {};
  // The bytes are checked before the parser sees them. The failure is wrapped in a Result so that
  // both arms have one type and share the warning below.
  auto catalog = is_valid_utf8(**content) ? parse_model_catalog(**content)
                                          : Result<Catalog>(fail(EngineError::serialization("not UTF-8 text")));
  if (!catalog) {
    platform::warn_unreadable_file(path, catalog.error().message(), kInstead);
    return {};
  }
  return std::move(catalog->entries);
}

Result<void> save_model_catalog(const Catalog& catalog) {
  std::lock_guard guard(save_lock());
  auto directory = config::ensure_dir(config::resolve_data_dir("CORVANE_CATALOG_DIR", "catalog"));
  if (!directory) return fail(directory.error());
  std::filesystem::path path = *directory / "catalog.json";
  // Built before anything on disk is moved, so a failure here leaves the old catalog in place.
  std::string text = serialize_model_catalog(catalog);

  // If the old file cannot be kept aside the save ends here, before the rename that would
  // overwrite it.
  if (inspect_catalog_file(path) == CatalogFile::Unreadable) {
    if (auto kept = keep_unreadable_catalog_aside(path); !kept) return kept;
  }
  // Flushed before the rename, and the directory after it, so a crash cannot leave an empty
  // catalog in place.
  std::filesystem::path temporary = *directory / "catalog.json.tmp";
  if (auto written = platform::try_write_file_synced(temporary, text, {.mode = 0600}); !written) {
    return fail(EngineError::io(fmt::format("write catalog: {}", written.error().text())));
  }
  if (auto committed = platform::try_commit_file(temporary, path); !committed) {
    return fail(EngineError::io(fmt::format("commit catalog: {}", committed.error().text())));
  }
  return {};
}

json::Ordered model_ref_to_json(const ModelRef& ref) {
  json::Ordered out = json::Ordered::object();
  if (const auto* embedded = std::get_if<ModelRef::Embedded>(&ref.target)) {
    out["kind"] = "embedded";
    out["id"] = embedded->id;
  } else {
    // With two alternatives, a target that is not Embedded must be Catalog. A third one would make
    // this std::get throw until it has a branch of its own.
    const auto& catalog = std::get<ModelRef::Catalog>(ref.target);
    out["kind"] = "catalog";
    out["entry_id"] = catalog.entry_id;
    out["name"] = catalog.name;
  }
  return out;
}

namespace {

// One variant of `ModelRef` as its readers see it: the tag, the name its errors give and
// its fields in their written order.
struct ModelRefShape {
  std::string_view kind;
  std::string_view type_name;
  std::vector<std::string_view> fields;
};

// Built once and kept until the process ends, so the pointers model_ref_shape returns stay valid.
// The field order fixes the positions in the array form and the order in which build_model_ref
// takes its values.
const std::vector<ModelRefShape>& model_ref_shapes() {
  static const std::vector<ModelRefShape> shapes = {{"embedded", "ModelRef::Embedded", {"id"}},
                                                    {"catalog", "ModelRef::Catalog", {"entry_id", "name"}}};
  return shapes;
}

Result<const ModelRefShape*> model_ref_shape(const json::Value& kind) {
  if (!kind.is_string()) return fail(json::field_invalid_type(kind, "variant identifier", "kind"));
  const auto& name = kind.get_ref<const std::string&>();
  for (const auto& shape : model_ref_shapes()) {
    if (shape.kind == name) return &shape;
  }
  // Used only for the error; the match runs over the shapes, so a new kind belongs in both.
  static constexpr std::array<std::string_view, 2> kModelRefKinds = {"embedded", "catalog"};
  return fail(json::unknown_variant(name, kModelRefKinds));
}

// Tells the variants apart by field count alone: one field means Embedded, any other count
// Catalog, so two shapes must not share a count. `values` must hold one string per field in shape
// order, since the indexing is not checked; both readers return early on a missing field to ensure
// this.
ModelRef build_model_ref(const ModelRefShape& shape, std::vector<std::string> values) {
  if (shape.fields.size() == 1) return ModelRef{ModelRef::Embedded{std::move(values[0])}};
  return ModelRef{ModelRef::Catalog{std::move(values[0]), std::move(values[1])}};
}

// The object form: the variant's fields in any order, other entries passed over. A field of
// the wrong type is reported before a missing one, which is reported in field order.
Result<ModelRef> read_model_ref_object(const json::Value& value) {
  const json::Value* kind = json::member(value, "kind");
  if (!kind) return fail(bad(json::missing_field_message("kind")));
  auto shape = model_ref_shape(*kind);
  if (!shape) return fail(shape.error());
  // Looks only at types, so `{"kind":"catalog","name":5}` reports the type of `name` although
  // `entry_id` is missing as well.
  for (auto field : (*shape)->fields) {
    const json::Value* given = json::member(value, field);
    if (given && !given->is_string()) return fail(json::field_invalid_type(*given, "a string", field));
  }
  std::vector<std::string> values;
  for (auto field : (*shape)->fields) {
    const json::Value* given = json::member(value, field);
    if (!given) return fail(bad(json::missing_field_message(field)));
    values.push_back(given->get<std::string>());
  }
  return build_model_ref(**shape, std::move(values));
}

// The array form: the tag, then the variant's fields in their written order.
Result<ModelRef> read_model_ref_array(const json::Value& value) {
  if (value.empty()) return fail(bad(json::missing_field_message("kind")));
  auto shape = model_ref_shape(value[0]);
  if (!shape) return fail(shape.error());
  const auto& fields = (*shape)->fields;
  // Counts the elements after the tag. For `["catalog","a"]` it is 1, so the loop stops at i = 1
  // with "invalid length 1, expected struct variant ModelRef::Catalog with 2 elements".
  const std::size_t given = value.size() - 1;
  std::vector<std::string> values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= given) {
      return fail(bad(fmt::format("invalid length {}, expected struct variant {} with {} element{}", i,
                                  (*shape)->type_name, fields.size(), fields.size() == 1 ? "" : "s")));
    }
    const json::Value& element = value[i + 1];
    if (!element.is_string()) return fail(json::invalid_type(element, "a string"));
    values.push_back(element.get<std::string>());
  }
  // Tested after the loop, so a field of the wrong type is reported before surplus elements.
  // `["embedded","a","b"]` gives "invalid length 2, expected 1 element in sequence".
  if (given > fields.size()) {
    return fail(bad(fmt::format("invalid length {}, expected {} element{} in sequence", given, fields.size(),
                                fields.size() == 1 ? "" : "s")));
  }
  return build_model_ref(**shape, std::move(values));
}

}  // namespace

Result<ModelRef> read_model_ref(const json::Value& value) {
  if (value.is_object()) return read_model_ref_object(value);
  if (value.is_array()) return read_model_ref_array(value);
  return fail(json::invalid_type(value, "internally tagged enum ModelRef"));
}

Result<ModelRef> parse_model_ref(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  return read_model_ref(*document);
}

}  // namespace corvane::model
