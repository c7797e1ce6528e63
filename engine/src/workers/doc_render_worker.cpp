#include "workers/doc_render_worker.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "workers/worker_params.h"

namespace corvane::workers {
namespace {

constexpr const char* kDocRenderDescription =
    "Render agent-supplied content (title + body + sections) into a Markdown document and return the text (the write "
    "is a separate file.create/research.store.put).";

json::Value parameter(const char* name, const char* type) {
  return {{"name", name}, {"type", type}, {"required", false}};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> next_doc_section(const json::Value& sections, std::size_t& position) {
  if (!sections.is_array()) return std::nullopt;
  while (position < sections.size()) {
    const json::Value& element = sections[position++];
    if (!element.is_string()) continue;
    const std::string& text = element.get_ref<const std::string&>();
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::pair{std::string(), std::string(trim_unicode(text))};
    return std::pair{std::string(trim_unicode(std::string_view(text).substr(0, colon))),
                     std::string(trim_unicode(std::string_view(text).substr(colon + 1)))};
  }
  return std::nullopt;
}

WorkerResult DocRenderWorker::run(const WorkerCall& call) const {
  const std::string title = string_param(call.params, "title");
  const std::string body = string_param(call.params, "body");
  const json::Value* sections = param_member(call.params, "sections");

  std::string document;
  if (std::string_view trimmed = trim_unicode(title); !trimmed.empty()) document += fmt::format("# {}\n\n", trimmed);
  if (std::string_view trimmed = trim_unicode(body); !trimmed.empty()) {
    document += trimmed;
    document += '\n';
  }
  if (sections != nullptr) {
    std::size_t position = 0;
    while (auto section = next_doc_section(*sections, position)) {
      if (!section->first.empty()) document += fmt::format("\n## {}\n\n", section->first);
      if (!section->second.empty()) {
        document += section->second;
        document += '\n';
      }
    }
  }

  if (trim_unicode(document).empty()) {
    return failed_worker_result("doc.markdown.render: nothing to render (title/body/sections empty)");
  }
  const std::size_t bytes = document.size();
  return answered_worker_result({{"markdown", std::move(document)}, {"bytes", bytes}});
}

std::vector<BuiltinWorker> doc_render_workers() {
  json::Value value = {
      {"workerId", "doc.markdown.render"},
      {"groupPath", json::Value::array({"doc", "markdown"})},
      {"displayName", "doc.markdown.render"},
      {"version", "1.0.0"},
      {"capabilityClass", "compute"},
      {"zones", json::Value::array({"sandbox"})},
      {"description", kDocRenderDescription},
      {"usage",
       {{"whenToUse", kDocRenderDescription},
        {"antiPatterns", json::Value::array({"never used as a shell", "does not write files — that is file.create"})}}},
      {"parameters", json::Value::array({parameter("title", "string"), parameter("body", "string"),
                                         parameter("sections", "stringArray")})},
      {"output", {{"kind", "text"}}},
      {"resourceProfile", {{"memoryCeilingMb", 32}}},
      {"elevated", false},
      {"sideEffects", "none (pure content transform)"},
  };
  auto manifest = read_worker_manifest(value);
  if (!manifest) end_process_on_manifest_fault("doc.render manifest is well-formed", manifest.error().display());
  std::vector<BuiltinWorker> workers;
  workers.push_back({std::move(*manifest), std::make_shared<DocRenderWorker>()});
  return workers;
}

}  // namespace corvane::workers
