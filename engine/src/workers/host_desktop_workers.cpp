#include "workers/host_desktop_workers.h"

#include <array>
#include <utility>

namespace corvane::workers {
namespace {

// What differs between host and desktop manifests; both declare only the host zone.
struct HostZoneManifest {
  json::Value usage;
  json::Value parameters;
  json::Value output;
  int memory_ceiling_mb = 0;
  bool elevated = false;
  const char* side_effects = "";

  WorkerManifest read(const std::string& worker_id, const std::vector<std::string>& group_path,
                      const std::string& capability_class, const std::string& description,
                      std::string_view fault) const {
    const json::Value value = {
        {"workerId", worker_id},
        {"groupPath", group_path},
        {"displayName", worker_id},
        {"version", "1.0.0"},
        {"capabilityClass", capability_class},
        {"zones", json::Value::array({"host"})},
        {"description", description},
        {"usage", usage},
        {"parameters", parameters},
        {"output", output},
        {"resourceProfile", {{"memoryCeilingMb", memory_ceiling_mb}}},
        {"elevated", elevated},
        {"sideEffects", side_effects},
    };
    auto manifest = read_worker_manifest(value);
    if (!manifest) end_process_on_manifest_fault(fault, manifest.error().display());
    return std::move(*manifest);
  }
};

json::Value param(const char* name, const char* type, bool required, bool scoped) {
  json::Value spec = {{"name", name}, {"type", type}, {"required", required}};
  if (scoped) spec["scoped"] = true;
  return spec;
}

json::Value optional_scoped_string(const char* name) { return param(name, "string", false, true); }
json::Value required_integer(const char* name) { return param(name, "integer", true, false); }

std::vector<BuiltinWorker> without_implementations(std::vector<WorkerManifest> manifests) {
  std::vector<BuiltinWorker> workers;
  workers.reserve(manifests.size());
  for (WorkerManifest& manifest : manifests) workers.push_back({std::move(manifest), nullptr});
  return workers;
}

struct HostEntry {
  const char* id;
  std::array<const char*, 2> group;
  const char* capability;
  bool elevated;
  const char* description;
};

constexpr HostEntry kHostWorkers[] = {
    {"sys.env.read", {"sys", "env"}, "read", false,
     "Read one named host environment variable (deny-by-default per variable)."},
    {"file.read.env", {"file", "read"}, "read", false,
     "Read one named variable from a host env file (deny-by-default per variable)."},
    {"transfer.host_to_sandbox.copy", {"transfer", "host_to_sandbox"}, "read", false,
     "Materialize a host file into the workspace (content-addressed, cache-aware)."},
    {"transfer.host_to_sandbox.materialize_tree", {"transfer", "host_to_sandbox"}, "read", false,
     "Materialize a host directory tree into the workspace."},
    {"transfer.sandbox_to_host.copy", {"transfer", "sandbox_to_host"}, "write", true,
     "Copy approved workspace files back to the host (conflict-excluded, backed up, atomic)."},
    {"transfer.manifest.diff", {"transfer", "manifest"}, "read", false, "Diff the workspace against its ingress manifest."},
    {"transfer.conflict.report", {"transfer", "conflict"}, "read", false, "Report host-side changes since materialization."},
};

}  // namespace

WorkerManifest host_worker_manifest(const std::string& worker_id, const std::vector<std::string>& group_path,
                                    const std::string& capability_class, bool elevated, const std::string& description) {
  HostZoneManifest shape{.usage = {{"whenToUse", description}},
                         .parameters = json::Value::array({optional_scoped_string("path"), optional_scoped_string("name")}),
                         .output = {{"kind", "structured"}},
                         .memory_ceiling_mb = 32,
                         .elevated = elevated,
                         .side_effects = "crosses the host boundary"};
  return shape.read(worker_id, group_path, capability_class, description, "host manifest is well-formed");
}

std::vector<WorkerManifest> host_worker_manifests() {
  std::vector<WorkerManifest> manifests;
  for (const HostEntry& entry : kHostWorkers) {
    manifests.push_back(host_worker_manifest(entry.id, {entry.group[0], entry.group[1]}, entry.capability,
                                             entry.elevated, entry.description));
  }
  return manifests;
}

WorkerManifest desktop_worker_manifest(const std::string& worker_id, const std::vector<std::string>& group_path,
                                       const std::string& capability_class, json::Value parameters,
                                       const std::string& description) {
  HostZoneManifest shape{
      .usage = {{"whenToUse", description},
                {"antiPatterns", json::Value::array({"never used for headless/server work"})}},
      .parameters = std::move(parameters),
      .output = {{"kind", "structured"}, {"streaming", worker_id == "system.screen.monitor"}},
      .memory_ceiling_mb = 64,
      .elevated = true,
      .side_effects = "controls the user's live desktop / reads the screen"};
  return shape.read(worker_id, group_path, capability_class, description, "desktop manifest is well-formed");
}

std::vector<WorkerManifest> desktop_worker_manifests() {
  using json::Value;
  json::Value button = param("button", "enum", false, false);
  button["enumValues"] = Value::array({"left", "right", "middle"});
  const json::Value target = optional_scoped_string("target");
  const struct {
    const char* id;
    std::array<const char*, 2> group;
    const char* capability;
    json::Value parameters;
    const char* description;
  } entries[] = {
      {"system.cursor.move", {"system", "cursor"}, "write",
       Value::array({target, required_integer("x"), required_integer("y")}),
       "Move the system cursor to an absolute screen position."},
      {"system.mouse.click", {"system", "mouse"}, "write", Value::array({target, button}),
       "Click a mouse button at the current cursor position."},
      {"system.mouse.move", {"system", "mouse"}, "write",
       Value::array({target, required_integer("x"), required_integer("y")}), "Move the mouse to an absolute screen position."},
      {"system.mouse.scroll", {"system", "mouse"}, "write", Value::array({target, required_integer("dy")}),
       "Scroll the mouse wheel by a delta."},
      {"system.keyboard.type", {"system", "keyboard"}, "write", Value::array({target, param("text", "string", true, false)}),
       "Type a string of text into the focused application."},
      {"system.keyboard.key", {"system", "keyboard"}, "write",
       Value::array({target, param("keys", "stringArray", true, false)}), "Press a key chord (e.g. [\"ctrl\",\"c\"])."},
      {"system.clipboard.write", {"system", "clipboard"}, "write",
       Value::array({target, param("content", "string", true, false)}), "Write text to the system clipboard."},
      {"system.window.focus", {"system", "window"}, "write", Value::array({param("title", "string", true, true)}),
       "Focus a window by title."},
      {"system.cursor.position", {"system", "cursor"}, "read", Value::array({target}), "Read the current cursor position."},
      {"system.screenshot.capture", {"system", "screenshot"}, "read", Value::array({optional_scoped_string("region")}),
       "Capture the screen (or a region) to a workspace artifact."},
      {"system.screen.monitor", {"system", "screen"}, "read", Value::array({optional_scoped_string("region")}),
       "Stream screen-change events for a region."},
      {"system.clipboard.read", {"system", "clipboard"}, "read", Value::array({target}), "Read the system clipboard."},
      {"system.window.list", {"system", "window"}, "read", Value::array({optional_scoped_string("filter")}),
       "List open windows."},
  };
  std::vector<WorkerManifest> manifests;
  for (const auto& entry : entries) {
    manifests.push_back(desktop_worker_manifest(entry.id, {entry.group[0], entry.group[1]}, entry.capability,
                                                entry.parameters, entry.description));
  }
  return manifests;
}

std::vector<BuiltinWorker> desktop_workers() { return without_implementations(desktop_worker_manifests()); }
std::vector<BuiltinWorker> host_workers() { return without_implementations(host_worker_manifests()); }

}  // namespace corvane::workers
