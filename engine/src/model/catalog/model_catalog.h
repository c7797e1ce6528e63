#pragma once
// The local model catalog, `catalog.json` in the catalog directory: the model endpoints the
// engine may route calls to besides its embedded models (Ollama servers, OpenAI-compatible
// cloud endpoints, external agent command lines, the platform-funded planner), and
// `ModelRef`, the target of one role binding, which points into it.
//
// The catalog exists only as the file: every load reads it afresh, every save replaces it
// whole by a rename, so a reader sees either the old or the new file. A loaded `Catalog` is a
// plain value owned by the caller. API keys are held only encrypted with the vault key.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::model {

// How a catalog entry is reached; written as an object whose "kind" names the variant.
struct Provider {
  struct Ollama {
    bool operator==(const Ollama&) const = default;
  };
  struct OpenaiApi {
    bool operator==(const OpenaiApi&) const = default;
  };
  struct Cloud {
    std::string vendor;
    bool operator==(const Cloud&) const = default;
  };
  struct ExternalCli {
    std::string binary;
    std::vector<std::string> args;
    bool operator==(const ExternalCli&) const = default;
  };
  struct PlatformFunded {
    bool operator==(const PlatformFunded&) const = default;
  };

  std::variant<Ollama, OpenaiApi, Cloud, ExternalCli, PlatformFunded> variant;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(variant);
  }
  // "ollama", "openai_api", "cloud", "external_cli" or "platform_funded".
  std::string_view kind() const;

  bool operator==(const Provider&) const = default;
};

struct CatalogEntry {
  std::string id;
  std::string name;
  Provider provider;
  std::string base_url;  // for external_cli entries, the command's binary
  std::string model;
  std::optional<std::string> api_key_enc;  // encrypted with the vault key
  std::uint32_t context_tokens = 0;
  std::string created_at;  // RFC 3339
  std::string auth_header;

  bool operator==(const CatalogEntry&) const = default;
};

struct Catalog {
  std::vector<CatalogEntry> entries;

  bool operator==(const Catalog&) const = default;
};

// The target of a role binding: an embedded model by id, or a catalog entry.
struct ModelRef {
  struct Embedded {
    std::string id;
    bool operator==(const Embedded&) const = default;
  };
  struct Catalog {
    std::string entry_id;
    std::string name;
    bool operator==(const Catalog&) const = default;
  };

  std::variant<Embedded, Catalog> target;

  bool operator==(const ModelRef&) const = default;
};

std::filesystem::path model_catalog_path();

// The entries in file order; empty when the file is missing, unreadable or malformed in any
// part (one bad entry empties the whole catalog).
std::vector<CatalogEntry> load_model_catalog();

// Replaces `catalog.json` (pretty JSON, owner-only) through `catalog.json.tmp` and a rename.
// A present file that does not read is first kept aside as "catalog.json.corrupt", so
// a save never silently drops entries that a damaged file still holds. Saves in this process
// are serialised. Io errors "serialize catalog: {}", "write catalog: {}", "commit catalog: {}".
Result<void> save_model_catalog(const Catalog& catalog);

// Strict readers and the writer of the file's forms.
Result<Catalog> parse_model_catalog(std::string_view text);
std::string serialize_model_catalog(const Catalog& catalog);

// ModelRef JSON: "kind" first, then "id", or "entry_id" and "name".
json::Ordered model_ref_to_json(const ModelRef& ref);
// The one reader of a `ModelRef`. The object form: "kind" anywhere, exactly "embedded" or
// "catalog"; the variant's fields ("id"; "entry_id", "name") as strings in any order; other
// entries passed over; the first missing field reported in field order. The array form: the
// kind, then the fields in that order (["embedded", "coding"]); too few elements give
// "invalid length {read}, expected struct variant ModelRef::Catalog with 2 elements", too
// many the count after the kind. Anything else is an invalid type. Serialization errors.
Result<ModelRef> read_model_ref(const json::Value& value);
// The same from one JSON document (a repeated key or trailing text refuses it).
Result<ModelRef> parse_model_ref(std::string_view text);

}  // namespace corvane::model
