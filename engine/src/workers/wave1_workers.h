#pragma once
// The wave-1 workers: the 62 built-in file, search and media generation workers. Every
// manifest comes from one builder of six values (id, group path, capability class, memory
// ceiling, parameters, description), so all share one shape, and each is paired with the
// legacy tool name of the agent tool that does the same job. Their implementations: the three
// media ids a `MediaWorker` of their modality, the other 59 a `FileToolWorker` holding the
// legacy tool name. Pure data; each call builds afresh.

#include <cstdint>
#include <string>
#include <vector>

#include "workers/worker_catalogue.h"
#include "workers/worker_manifest.h"

namespace corvane::workers {

struct Wave1Entry {
  WorkerManifest manifest;
  std::string legacy_tool;  // "media" for the media workers, which no tool serves
};

// Zones "sandbox", version "1.0.0", the id as display name, the description as when-to-use,
// structured output, idempotent exactly for class "read". A manifest the reader refuses ends
// the process with "wave-1 manifest is well-formed".
WorkerManifest build_wave1_manifest(const std::string& worker_id, const std::vector<std::string>& group_path,
                                    const std::string& capability, std::uint32_t memory_ceiling_mb,
                                    json::Value parameters, const std::string& description);

// The 62 entries in catalogue order: file.create, file.list, file.delete, file.read.raw,
// file.read.range, the 6 format readers, the 45 format editors, search.content, search.glob,
// search.rank, then media.image/audio/video.generate.
std::vector<Wave1Entry> wave1_manifests();

// The implementation of one entry: a `MediaWorker` for a media id, else a `FileToolWorker`.
std::shared_ptr<const WorkerImpl> wave1_worker_impl(const Wave1Entry& entry);

// The wave-1 group of the catalogue: every entry with its implementation; the execution
// service's registry records each under its id (the registration of the wave-1 workers).
std::vector<BuiltinWorker> wave1_workers();

}  // namespace corvane::workers
