#include "workers/wave1_workers.h"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "invocation/builtin_tools.h"
#include "workers/file_tool_worker.h"
#include "workers/media_worker.h"

namespace corvane::workers {
namespace {

constexpr std::array<std::string_view, 6> kReadFormats = {"json", "csv", "yaml", "toml", "xml", "ini"};

json::Value wave1_param(std::string name, std::string type, bool required, bool scoped = false) {
  json::Value spec = {{"name", std::move(name)}, {"type", std::move(type)}, {"required", required}};
  if (scoped) spec["scoped"] = true;
  return spec;
}

json::Value scoped_path() { return json::Value::array({wave1_param("path", "string", true, true)}); }

}  // namespace

WorkerManifest build_wave1_manifest(const std::string& worker_id, const std::vector<std::string>& group_path,
                                    const std::string& capability, std::uint32_t memory_ceiling_mb,
                                    json::Value parameters, const std::string& description) {
  json::Value groups = json::Value::array();
  for (const std::string& segment : group_path) groups.push_back(segment);
  json::Value value = {
      {"workerId", worker_id},
      {"groupPath", std::move(groups)},
      {"displayName", worker_id},
      {"version", "1.0.0"},
      {"capabilityClass", capability},
      {"zones", json::Value::array({"sandbox"})},
      {"description", description},
      {"usage",
       {{"whenToUse", description}, {"examples", json::Value::array()}, {"antiPatterns", json::Value::array()}}},
      {"parameters", std::move(parameters)},
      {"output", {{"kind", "structured"}}},
      {"resourceProfile", {{"memoryCeilingMb", memory_ceiling_mb}}},
      {"idempotent", capability == "read"},
  };
  auto manifest = read_worker_manifest(value);
  if (!manifest) end_process_on_manifest_fault("wave-1 manifest is well-formed", manifest.error().display());
  return std::move(*manifest);
}

std::vector<Wave1Entry> wave1_manifests() {
  std::vector<Wave1Entry> entries;
  // A file worker runs the built-in file tool that the tool table gives its operation.
  auto add = [&entries](const std::string& id, std::vector<std::string> group, const std::string& capability,
                        std::uint32_t ceiling, json::Value parameters, const std::string& description) {
    entries.push_back({build_wave1_manifest(id, group, capability, ceiling, std::move(parameters), description),
                       std::string(invocation::file_tool_for_worker(id))});
  };

  add("file.create", {"file"}, "write", 64,
      json::Value::array({wave1_param("path", "string", true, true), wave1_param("content", "string", true)}),
      "Create or overwrite a file with the given content (creates parent dirs).");
  add("file.list", {"file"}, "read", 32, scoped_path(), "List the entries of a directory.");
  add("file.delete", {"file"}, "write", 32,
      json::Value::array({wave1_param("path", "string", true, true), wave1_param("recursive", "boolean", false)}),
      "Delete a file (or, with recursive, a directory). A high-consequence write \u2014 gate it with a HITL rule.");
  add("file.read.raw", {"file", "read"}, "read", 32, scoped_path(), "Read a whole file as text.");
  add("file.read.range", {"file", "read"}, "read", 32,
      json::Value::array({wave1_param("path", "string", true, true), wave1_param("offset", "integer", false),
                          wave1_param("limit", "integer", false)}),
      "Read a line range of a file (offset + limit) to page large files.");
  for (std::string_view format : kReadFormats) {
    add(fmt::format("file.read.{}", format), {"file", "read"}, "read", 32, scoped_path(),
        fmt::format("Read a {} file as text (structured parsing is wave-2).", format));
  }
  for (std::string_view format : invocation::kEditKinds) {
    add(fmt::format("file.edit.{}", format), {"file", "edit"}, "write", 64,
        json::Value::array({wave1_param("path", "string", true, true), wave1_param("search", "string", true),
                            wave1_param("replace", "string", true)}),
        fmt::format("Apply a surgical search/replace edit to a {} file.", format));
  }
  add("search.content", {"search"}, "read", 48,
      json::Value::array({wave1_param("pattern", "string", true), wave1_param("path", "string", false, true),
                          wave1_param("glob", "string", false)}),
      "Search file contents by regex (optionally filtered by a glob).");
  add("search.glob", {"search"}, "read", 32, json::Value::array({wave1_param("pattern", "string", true, true)}),
      "List files matching a glob, newest first.");
  add("search.rank", {"search"}, "read", 48, json::Value::array({wave1_param("query", "string", true, true)}),
      "Rank files by relevance to a free-text description (BM25, offline).");
  for (MediaModality modality : kMediaModalities) {
    const std::string name(media_modality_name(modality));
    add(std::string(media_worker_id(modality)), {"media", name}, "write", 256,
        json::Value::array({wave1_param("prompt", "string", true), wave1_param("path", "string", false, true),
                            wave1_param("width", "integer", false), wave1_param("height", "integer", false),
                            wave1_param("format", "string", false)}),
        fmt::format("Generate a {} asset from a text prompt via the configured media provider and write it to `path` "
                    "(needs CORVANE_MEDIA_ENDPOINT).",
                    name));
    entries.back().legacy_tool = "media";  // no file tool serves a media worker
  }
  return entries;
}

std::shared_ptr<const WorkerImpl> wave1_worker_impl(const Wave1Entry& entry) {
  if (auto modality = media_modality_of_worker(entry.manifest.worker_id.text())) {
    return std::make_shared<const MediaWorker>(*modality);
  }
  return std::make_shared<const FileToolWorker>(entry.legacy_tool);
}

std::vector<BuiltinWorker> wave1_workers() {
  std::vector<BuiltinWorker> workers;
  for (Wave1Entry& entry : wave1_manifests()) {
    auto impl = wave1_worker_impl(entry);
    workers.push_back({std::move(entry.manifest), std::move(impl)});
  }
  return workers;
}

}  // namespace corvane::workers
