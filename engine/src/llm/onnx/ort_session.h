#pragma once
// ONNX Runtime at the edge of the engine: the one process-wide environment (built on first
// use, CPU execution) and an opened inference session with the descriptions of its inputs and
// outputs read once. This header carries ONNX Runtime's own C++ handles, so only the files of
// `llm/onnx/` and the embedding runner's .cpp (and their tests and benchmarks) include it.
//
// An `OrtModelSession` is immutable after opening and shared by every generation of its
// model: ONNX Runtime allows concurrent runs on one session.
//
// The runtime's library is opened on first use, not at start: commands that never run an ONNX
// model (`help`, `pull`) do not pay for mapping and relocating it. Every file that includes
// ONNX Runtime's C++ header must do so through this one, so all of them see the same setting.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>

#include "core/error.h"

namespace corvane::llm::onnx {

// Opens ONNX Runtime's library once and hands its interface to the C++ wrappers; later calls
// return the first call's outcome. Throws `Ort::Exception` naming the library and the loader's
// reason when it cannot be opened, as the wrappers' own failures do.
void require_onnx_runtime();

// One graph input as the session declares it.
struct OrtInputInfo {
  std::string name;
  bool is_tensor = false;
  ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<std::int64_t> dims;  // negative: left free by the graph
};

class OrtModelSession {
 public:
  OrtModelSession(Ort::Session session, std::vector<OrtInputInfo> inputs, std::vector<std::string> outputs);

  const std::vector<OrtInputInfo>& inputs() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return output_names_; }
  // The runtime's own handle, for a benchmark's bare calls beside `run`.
  const Ort::Session& handle() const { return session_; }

  // Runs the graph on the named inputs (borrowed, not copied) and returns every output of the
  // session in its output order. Ai error with ONNX Runtime's reason alone.
  Result<std::vector<Ort::Value>> run(std::span<const char* const> input_names,
                                      std::span<const OrtValue* const> inputs) const;

 private:
  // Set at construction, then read-only.
  Ort::Session session_;
  std::vector<OrtInputInfo> inputs_;
  std::vector<std::string> output_names_;
  std::vector<const char*> output_name_ptrs_;  // point into output_names_
};

// Opens `file` in the process-wide environment with every graph optimisation and
// `intra_op_threads` threads (0: ONNX Runtime chooses). Ai error with ONNX Runtime's reason
// alone; a missing file gives "File at `{file}` does not exist".
Result<std::shared_ptr<const OrtModelSession>> open_ort_session(const std::filesystem::path& file,
                                                                int intra_op_threads);

// The name ONNX Runtime's element types go by in messages ("Float16", "Int64", ...).
std::string element_type_name(ONNXTensorElementDataType type);

// A tensor of `shape` that owns its zero-filled buffer, from the CPU allocator.
template <typename T>
Ort::Value make_owned_tensor(std::span<const std::int64_t> shape) {
  require_onnx_runtime();
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value value = Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
  const std::size_t count = value.GetTensorTypeAndShapeInfo().GetElementCount();
  T* data = value.GetTensorMutableData<T>();
  std::fill(data, data + count, T{});
  return value;
}

}  // namespace corvane::llm::onnx
