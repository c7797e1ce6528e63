/*
 * Serves lookups, writes and reads of stored research, each call opening the store for itself and
 * keeping nothing between calls. Parameters are checked before the store is opened, and errors
 * come back as failed results that start with the worker's id, while a miss is an ordinary answer.
 * A put derives the id from the raw query, redacts the texts, writes the document file and then
 * the record. A get joins the two again through the same reference.
 */
#include "workers/research_store_workers.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/time_format.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"
#include "workers/worker_params.h"

namespace corvane::workers {
namespace {

using research::ResearchRecord;

WorkerResult store_failed(std::string message) { return failed_worker_result(std::move(message)); }
WorkerResult answered(json::Value output) { return answered_worker_result(std::move(output)); }

// Only an integer that fits a signed 64-bit value; anything else counts as absent.
std::optional<std::int64_t> max_age_param(const json::Value& params) {
  const json::Value* value = param_member(params, "maxAgeSecs");
  // A float such as 3600.0 counts as absent. Unsigned values are tested separately because they
  // can exceed the signed range: 9223372036854775807 is kept, 9223372036854775808 counts as absent
  // rather than wrapping to a negative age.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return value->get<std::int64_t>();
}

// Exactly "static" or "volatile"; everything else (absent, another type, other case) is slow.
research::RecencyClass recency_param(const json::Value& params) {
  const json::Value* value = param_member(params, "recencyClass");
  if (value == nullptr || !value->is_string()) return research::RecencyClass::Slow;
  return research::recency_class_from_name(value->get_ref<const std::string&>());
}

// Citations that cannot be read become an empty list, so the put goes on without them instead of
// failing.
std::vector<research::Citation> citations_param(const json::Value& params) {
  const json::Value* value = param_member(params, "citations");
  if (value == nullptr) return {};
  auto citations = research::read_citations(*value);
  return citations ? std::move(*citations) : std::vector<research::Citation>{};
}

// Elements that are not numbers are left out; an absent value or one of another type gives an
// empty vector.
std::vector<float> embedding_param(const json::Value& params) {
  const json::Value* value = param_member(params, "embedding");
  std::vector<float> embedding;
  if (value == nullptr || !value->is_array()) return embedding;
  for (const json::Value& element : *value) {
    if (element.is_number()) embedding.push_back(element.get<float>());
  }
  return embedding;
}

// Every text the put keeps, redacted against one snapshot so that no field is checked
// against a list that changed half-way.
class Redactor {
 public:
  // Holds the list for as long as the redactor lives, so one snapshot serves every field; a null
  // or empty list leaves the texts as they are.
  explicit Redactor(secrets::SecretList list) : list_(std::move(list)) {}
  void operator()(std::string& text) const {
    if (list_ && !list_->empty()) secrets::redact_secrets_in_text(*list_, text);
  }
  void operator()(std::vector<std::string>& texts) const {
    for (std::string& text : texts) (*this)(text);
  }

 private:
  secrets::SecretList list_;
};

json::Value string_array(const std::vector<std::string>& texts) {
  json::Value array = json::Value::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

json::Value store_param(const char* name, const char* type, bool required, bool scoped) {
  json::Value spec = {{"name", name}, {"type", type}, {"required", required}};
  if (scoped) spec["scoped"] = true;
  return spec;
}

}  // namespace

// The document's text is not part of this value; the get worker adds it beside the record.
json::Value research_record_to_json(const ResearchRecord& record) {
  return {
      {"publicId", record.public_id},
      {"query", record.query},
      {"normalizedQuery", record.normalized_query},
      {"sourceUrls", string_array(record.source_urls)},
      {"sourceDomains", string_array(record.source_domains)},
      {"contentHash", record.content_hash},
      {"docRef", record.doc_ref},
      {"recencyClass", research::recency_class_name(record.recency_class)},
      {"fetchedAt", record.fetched_at},
      {"expiresAt", record.expires_at},
      {"provenance", record.provenance},
      {"citations", json::Value(research::citations_to_json_value(record.citations))},
  };
}

WorkerResult ResearchStoreQueryWorker::run(const WorkerCall& call) const {
  const std::string query = string_param(call.params, "query");
  // Trimming serves only this test: the lookup gets the query as the caller wrote it, just as the
  // put derives its id from the untrimmed query.
  if (trim_unicode(query).empty()) return store_failed("research.store.query: missing query");
  const std::optional<std::int64_t> max_age = max_age_param(call.params);
  const std::string now = format_rfc3339(wall_now(), 0);
  auto store = research::open_research_store();
  if (!store) return store_failed(fmt::format("research.store.query: {}", store.error().display()));
  // Two layers come back: the outer one fails when the lookup itself goes wrong, the inner one is
  // empty when nothing fresh was found. Only the first is a failed result.
  auto record = research::lookup_fresh_research(*store, query, now, max_age);
  if (!record) return store_failed(fmt::format("research.store.query: {}", record.error().display()));
  if (!*record) return answered({{"hit", false}});
  return answered({{"hit", true}, {"record", research_record_to_json(**record)}});
}

WorkerResult ResearchStorePutWorker::run(const WorkerCall& call) const {
  const json::Value& params = call.params;
  std::string query = string_param(params, "query");
  std::string document = string_param(params, "document");
  // The document is tested for emptiness without trimming, so one made of blanks is accepted,
  // while a blank query is not.
  if (document.empty() || trim_unicode(query).empty()) return store_failed("research.store.put: missing query/document");
  // Only the exact value "1" counts. The call then succeeds with "stored": false before the secret
  // list, the disk or the store is touched; missing parameters have already failed above.
  if (env_get("CORVANE_INCOGNITO") == "1") return answered({{"stored", false}, {"incognito", true}});

  // A secret list that cannot be read would let a secret through: nothing is written then.
  auto secret_list = secrets::current_scope_secrets();
  if (!secret_list) return store_failed(fmt::format("research.store.put: {}", secret_list.error().display()));
  const Redactor redact(*secret_list);

  // The id comes from the query as the caller gave it, so a later lookup of that query finds
  // the record; the id is a digest and carries no text of the query.
  ResearchRecord record;
  record.public_id = research::research_public_id(query);
  // From here on the query is the redacted one, so the stored query and its normalised form are
  // both built from text without the listed secrets. Moving this above the id would change the id
  // whenever a secret is replaced.
  redact(query);
  redact(document);
  record.query = query;
  record.normalized_query = research::normalize_research_query(query);
  record.recency_class = recency_param(params);
  const json::Value* fetched = param_member(params, "fetchedAt");
  // A string from the caller is taken as it stands, without a check of its format; an absent value
  // or another type means the current time.
  record.fetched_at = fetched != nullptr && fetched->is_string() ? fetched->get<std::string>()
                                                                 : format_rfc3339(wall_now(), 0);
  redact(record.fetched_at);
  record.doc_ref = research::research_doc_ref(record.public_id);
  record.source_urls = string_list_param(params, "sourceUrls");
  record.source_domains = string_list_param(params, "sourceDomains");
  record.content_hash = string_param(params, "contentHash");
  // The expiry is worked out from the recency class and the fetch time, so both must be set before
  // this line, and the fetch time already redacted.
  record.expires_at = research::research_expires_at(record.recency_class, record.fetched_at);
  record.provenance = string_param(params, "provenance");
  record.citations = citations_param(params);
  // The caller's remaining texts are redacted in place before anything is written. The id and the
  // document reference are left out, since they derive from the digest and hold no caller text.
  redact(record.source_urls);
  redact(record.source_domains);
  redact(record.content_hash);
  redact(record.provenance);
  for (research::Citation& citation : record.citations) {
    redact(citation.url);
    redact(citation.title);
    redact(citation.fetched_at);
  }

  auto path = research::research_doc_path(record.public_id);
  if (!path) return store_failed(fmt::format("research.store.put: docs dir: {}", path.error().message()));
  std::error_code error;
  // An existing folder is no error, and the error code overload turns a failure into a failed
  // result instead of an exception.
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return store_failed(fmt::format("research.store.put: docs dir: {}", error.message()));
  // The document goes first, so a record is not stored before the text it refers to. If a later
  // step fails, the file stays without a new record; another put of the same query has the same id
  // and writes to the same path again.
  if (auto written = platform::write_file_atomic(*path, document); !written) {
    return store_failed(fmt::format("research.store.put: write doc: {}", written.error().message()));
  }

  auto store = research::open_research_store();
  if (!store) return store_failed(fmt::format("research.store.put: {}", store.error().display()));
  // An absent embedding does not stop the put: the record is then stored with an empty vector.
  const std::vector<float> embedding = embedding_param(params);
  if (auto put = research::put_research_record(*store, record, embedding); !put) {
    return store_failed(fmt::format("research.store.put: {}", put.error().display()));
  }
  return answered({{"stored", true}, {"publicId", record.public_id}, {"docRef", record.doc_ref}});
}

WorkerResult ResearchStoreGetWorker::run(const WorkerCall& call) const {
  const std::string ref = string_param(call.params, "ref");
  if (trim_unicode(ref).empty()) return store_failed("research.store.get: missing ref");
  auto store = research::open_research_store();
  if (!store) return store_failed(fmt::format("research.store.get: {}", store.error().display()));
  auto record = research::get_research_record(*store, ref);
  if (!record) return store_failed(fmt::format("research.store.get: {}", record.error().display()));
  // An unknown reference is an answer, not a failure, and carries neither a record nor a document.
  if (!*record) return answered({{"found", false}});
  // An unreadable document is no failure: the record still answers.
  std::string document;
  // The text stays empty when there is no path, the read fails, the file is missing or its bytes
  // are not UTF-8, which JSON text requires. The reference goes to the path as given, the same one
  // that found the record.
  if (auto path = research::research_doc_path(ref)) {
    auto text = platform::read_file_if_exists(*path);
    if (text && *text && is_valid_utf8(**text)) document = std::move(**text);
  }
  return answered({{"found", true}, {"record", research_record_to_json(**record)}, {"document", std::move(document)}});
}

// Holds what the three manifests share. The group path must agree with the id, so this fits only
// ids of the form "research.store.<name>", whose group is ["research", "store"].
WorkerManifest research_store_manifest(const std::string& worker_id, const std::string& capability_class,
                                       json::Value parameters, const std::string& description) {
  return sandbox_worker_manifest({.worker_id = worker_id,
                                  .group_path = {"research", "store"},
                                  .capability_class = capability_class,
                                  .description = description,
                                  .parameters = std::move(parameters),
                                  .side_effects = "reads/writes the per-user research knowledge store"},
                                 "research.store manifest is well-formed");
}

// Pairs each manifest with the instance that runs it. The declared parameter names must match
// those the run methods read; "query" and "ref" are scoped so that grants can narrow these
// workers.
std::vector<BuiltinWorker> research_store_manifests() {
  using json::Value;
  std::vector<BuiltinWorker> workers;
  workers.push_back(
      {research_store_manifest("research.store.query", "read",
                               Value::array({store_param("query", "string", true, true), store_param("maxAgeSecs", "integer", false, false)}),
                               "Local-first RKS lookup: return the fresh stored research for a query (recency-bounded; "
                               "stale is a miss). Zero provider calls."),
       std::make_shared<ResearchStoreQueryWorker>()});
  // `citations` and `embedding` stay undeclared: citations come as objects or short arrays,
  // and an embedding is an array of numbers, neither of which a declared type describes.
  workers.push_back(
      {research_store_manifest(
           "research.store.put", "write",
           Value::array({store_param("query", "string", true, true), store_param("document", "string", true, false),
                         store_param("sourceUrls", "stringArray", false, false),
                         store_param("sourceDomains", "stringArray", false, false),
                         store_param("recencyClass", "string", false, false), store_param("provenance", "string", false, false),
                         store_param("contentHash", "string", false, false), store_param("fetchedAt", "string", false, false)}),
           "Persist a fetched research result as a citable document + a ResearchRecord (+ its embedding). "
           "Infrastructure; never persists secrets."),
       std::make_shared<ResearchStorePutWorker>()});
  workers.push_back({research_store_manifest("research.store.get", "read",
                                             Value::array({store_param("ref", "string", true, true)}),
                                             "Retrieve a stored research document + record by its rsr_ publicId."),
                     std::make_shared<ResearchStoreGetWorker>()});
  return workers;
}

}  // namespace corvane::workers
