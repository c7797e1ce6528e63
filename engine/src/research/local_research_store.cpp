/*
 * Saves a research result as a document file and a database record, tied by an id derived from the
 * query, and reads the two back as one. A store redacts each text first, then writes the document,
 * computes the embedding and puts the record. A lookup goes the other way: the record decides
 * whether there is a result, and the document is added when it can be read.
 */
#include "research/local_research_store.h"

#include <system_error>

#include "secrets/redact.h"
#include "platform/atomic_file.h"
#include "research/research_store.h"
#include "secrets/session_scope.h"

namespace corvane::research {
namespace {

using research::ResearchToStore;
using research::StoredResearch;

// Every text of a research result that reaches the disk, with the session's secrets replaced.
struct RedactedResearch {
  std::string query;
  std::string normalized_query;
  std::string document;
  std::vector<std::string> source_urls;
  std::vector<std::string> source_domains;
  std::string provenance;
  std::vector<Citation> citations;
};

Result<RedactedResearch> redact_research(const ResearchToStore& research) {
  auto secrets = secrets::current_scope_secrets();
  if (!secrets) return fail(secrets.error());
  auto redact = [&](std::string text) {
    // The scope may hold no set of secrets or an empty one; in both cases the text passes through
    // unchanged.
    if (*secrets && !(*secrets)->empty()) corvane::secrets::redact_secrets_in_text(**secrets, text);
    return text;
  };
  RedactedResearch out;
  out.query = redact(research.query);
  // Normalised first and redacted last, so what is stored is exactly what the redactor returned.
  out.normalized_query = redact(normalize_research_query(research.query));
  out.document = redact(research.document);
  for (const std::string& url : research.source_urls) out.source_urls.push_back(redact(url));
  for (const std::string& domain : research.source_domains) out.source_domains.push_back(redact(domain));
  out.provenance = redact(research.provenance);
  for (const Citation& citation : research.citations) {
    out.citations.push_back(Citation{redact(citation.url), redact(citation.title), citation.fetched_at});
  }
  return out;
}

}  // namespace

Result<std::optional<StoredResearch>> LocalResearchStore::lookup_fresh(std::string_view query, std::string_view now,
                                                                       std::optional<std::int64_t> max_age_seconds) const {
  auto db = open_research_store();
  if (!db) return fail(db.error());
  auto record = lookup_fresh_research(*db, query, now, max_age_seconds);
  if (!record) return fail(record.error());
  // A miss is an empty optional, not an error, so a caller can tell "nothing fresh" from a failed
  // lookup.
  if (!*record) return std::optional<StoredResearch>();
  StoredResearch stored;
  stored.public_id = (*record)->public_id;
  stored.source_domains = std::move((*record)->source_domains);
  stored.citations = std::move((*record)->citations);
  // No path, a failed read and an absent file all leave `document` empty while the record is still
  // returned, so a caller that needs the text has to check for an empty one.
  if (auto path = research_doc_path(stored.public_id)) {
    if (auto text = platform::read_file_if_exists(*path); text && *text) stored.document = std::move(**text);
  }
  return std::optional<StoredResearch>(std::move(stored));
}

Result<std::string> LocalResearchStore::store(const ResearchToStore& research,
                                              const std::function<std::vector<float>()>& embed) const {
  // Nothing is written unless every text could be checked against the session's secrets.
  auto redacted = redact_research(research);
  if (!redacted) return fail(redacted.error());
  // The id comes from the query as asked, so a later lookup of the same query finds it.
  const std::string public_id = research_public_id(research.query);
  auto path = research_doc_path(public_id);
  if (!path) return fail(path.error());
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  // The document goes first: when this write fails, the function returns before a record that
  // refers to it is put.
  if (auto written = platform::write_file_atomic(*path, redacted->document); !written) return fail(written.error());

  // Runs only once the document is written, so a failed write costs no embedding. Without a
  // callback the record is put with an empty vector.
  const std::vector<float> embedding = embed ? embed() : std::vector<float>{};
  ResearchRecord record;
  record.public_id = public_id;
  record.query = std::move(redacted->query);
  record.normalized_query = std::move(redacted->normalized_query);
  record.source_urls = std::move(redacted->source_urls);
  record.source_domains = std::move(redacted->source_domains);
  record.doc_ref = research_doc_ref(public_id);
  record.recency_class = RecencyClass::Slow;
  record.fetched_at = research.fetched_at;
  // The expiry counts from when the research was fetched, not from when it is stored, so a result
  // stored late has less time left.
  record.expires_at = research_expires_at(RecencyClass::Slow, research.fetched_at);
  record.provenance = std::move(redacted->provenance);
  record.citations = std::move(redacted->citations);
  auto db = open_research_store();
  if (!db) return fail(db.error());
  if (auto put = put_research_record(*db, record, embedding); !put) return fail(put.error());
  return public_id;
}

void install_local_research_store() {
  research::install_research_store_access(std::make_shared<const LocalResearchStore>());
}

}  // namespace corvane::research
