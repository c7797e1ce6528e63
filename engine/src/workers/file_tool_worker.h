#pragma once
// The file-tool worker: the implementation behind the wave-1 file and search workers. It runs
// the call through the tool runtime's file-tool dispatcher under its legacy tool name
// ("read_file", "write_file", "edit", "delete_file", "list_dir", "grep", "glob", "rank") in the
// call's workspace, and takes success or failure from the dispatcher's own status, never from
// the words of the answer: a file whose contents say "read error" reads as a success.
// Holds only its tool name; shared by every call.

#include <string>

#include "workers/worker_impl.h"

namespace corvane::workers {

class FileToolWorker final : public WorkerImpl {
 public:
  explicit FileToolWorker(std::string tool) : tool_(std::move(tool)) {}

  // Success: output {"text": the answer}; failure: the answer as the error message.
  WorkerResult run(const WorkerCall& call) const override;

  const std::string& tool() const { return tool_; }

 private:
  const std::string tool_;
};

}  // namespace corvane::workers
