#pragma once
// `doc.markdown.render`: turns an agent's title, body and "heading: text" sections into one
// Markdown document and answers it with its length in bytes. A pure transform: it reads only
// the call's params and touches neither files nor the network; putting the document into a
// file is a separate worker call. Holds no state; one shared instance serves every call.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workers/worker_catalogue.h"
#include "workers/worker_impl.h"

namespace corvane::workers {

class DocRenderWorker final : public WorkerImpl {
 public:
  // {"markdown": document, "bytes": its length in bytes}; fails with
  // "doc.markdown.render: nothing to render (title/body/sections empty)" when the document
  // is blank.
  WorkerResult run(const WorkerCall& call) const override;
};

// Walks a `sections` array: each string element splits at its first ":" into a heading and a
// text, both trimmed (no ":" means text without a heading); other elements are passed over.
// `position` is the index of the next element to look at and is advanced past what was read.
std::optional<std::pair<std::string, std::string>> next_doc_section(const json::Value& sections, std::size_t& position);

// The one render worker with its manifest. A manifest the reader refuses ends the process
// with "doc.render manifest is well-formed".
std::vector<BuiltinWorker> doc_render_workers();

}  // namespace corvane::workers
