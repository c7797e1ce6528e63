#pragma once
// The three workers over the per-user research store (research/research_store.h): the
// local-first lookup `research.store.query`, `research.store.put`, which keeps a fetched
// result as a Markdown document plus its record (and embedding), and `research.store.get`,
// which answers a record and its document by "rsr_" id. Each run opens its own store
// connection and drops it before returning; the implementations hold no state and are shared
// by every call.
//
// Nothing a put keeps holds a registered secret: every text of the record and the document
// is redacted against one snapshot of the session's secrets, and a put whose secrets cannot
// be read writes nothing. `CORVANE_INCOGNITO` exactly "1" turns every put into a no-op.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "research/research_store.h"
#include "workers/worker_catalogue.h"
#include "workers/worker_impl.h"
#include "workers/worker_params.h"

namespace corvane::workers {

class ResearchStoreQueryWorker final : public WorkerImpl {
 public:
  // {"hit": true, "record": …} for a fresh record, {"hit": false} otherwise.
  WorkerResult run(const WorkerCall& call) const override;
};

class ResearchStorePutWorker final : public WorkerImpl {
 public:
  // Writes the document (temporary file then rename), then the record; answers
  // {"stored": true, "publicId", "docRef"}, or {"stored": false, "incognito": true}.
  WorkerResult run(const WorkerCall& call) const override;
};

class ResearchStoreGetWorker final : public WorkerImpl {
 public:
  // {"found": true, "record": …, "document": text} or {"found": false}. The document is read
  // only for a ref that names a stored record.
  WorkerResult run(const WorkerCall& call) const override;
};

// The record as its callers see it (the embedding is not part of it).
json::Value research_record_to_json(const research::ResearchRecord& record);

// One research worker's manifest: sandbox zone, 64 MiB, structured output, group
// ["research", "store"]. A manifest the reader refuses ends the process with
// "research.store manifest is well-formed".
WorkerManifest research_store_manifest(const std::string& worker_id, const std::string& capability_class,
                                       json::Value parameters, const std::string& description);

// query, put and get, each with its implementation.
std::vector<BuiltinWorker> research_store_manifests();

}  // namespace corvane::workers
