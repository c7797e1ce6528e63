/*
 * Opens the ONNX Runtime library at run time, creates sessions and runs them. `open_ort_session`
 * goes through `require_onnx_runtime` first, because the `Ort::` wrappers work through the
 * function table set there. It reads the inputs' descriptions and the outputs' names once, and
 * `OrtModelSession` keeps them for `run`. Wrapper exceptions become error results in
 * `open_ort_session`, while `run` calls the C function and checks the status it returns.
 */
#include "llm/onnx/ort_session.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/shared_library.h"

namespace corvane::llm::onnx {
namespace {

// Found through the executable's run path, like the libraries it links.
constexpr const char* kOnnxRuntimeLibrary = "libonnxruntime.so.1";

// Empty when the runtime is ready; otherwise why it could not be opened.
std::string open_onnx_runtime() {
  auto opened = platform::open_shared_library(kOnnxRuntimeLibrary);
  if (!opened) return fmt::format("ONNX Runtime could not be loaded ({}): {}", kOnnxRuntimeLibrary, opened.error().message());
  void* library = *opened;
  using GetApiBase = const OrtApiBase* (*)();
  // This one exported function leads to the whole function table, so no other symbol is looked up.
  auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
  if (!get_api_base) return fmt::format("ONNX Runtime ({}) has no OrtGetApiBase", kOnnxRuntimeLibrary);
  // Null when the library is older than the headers this was built with.
  const OrtApi* api = get_api_base()->GetApi(ORT_API_VERSION);
  if (!api) {
    return fmt::format("ONNX Runtime ({}, version {}) does not offer interface version {}", kOnnxRuntimeLibrary,
                       get_api_base()->GetVersionString(), ORT_API_VERSION);
  }
  Ort::InitApi(api);
  return {};
}

// The process-wide environment, built on its first use with ONNX Runtime's defaults.
Ort::Env& ort_env() {
  // A function-local static is built once even when threads race for it. It must not be reached
  // before `require_onnx_runtime` has succeeded.
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "corvane");
  return env;
}

OrtInputInfo describe_input(const Ort::Session& session, std::size_t index, OrtAllocator* allocator) {
  OrtInputInfo info;
  // The name is copied into `info` before the temporary that owns the allocated text frees it at
  // the end of the statement.
  info.name = session.GetInputNameAllocated(index, allocator).get();
  Ort::TypeInfo type = session.GetInputTypeInfo(index);
  info.is_tensor = type.GetONNXType() == ONNX_TYPE_TENSOR;
  // Sequences, maps and other kinds have no tensor shape to ask for, so the remaining fields keep
  // their defaults.
  if (info.is_tensor) {
    auto tensor = type.GetTensorTypeAndShapeInfo();
    info.element_type = tensor.GetElementType();
    info.dims = tensor.GetShape();
  }
  return info;
}

}  // namespace

void require_onnx_runtime() {
  // The library stays open for the life of the process: sessions and tensors outlive any caller.
  static std::once_flag once;
  static std::string failure;
  // The outcome of the single attempt is kept: after a failure, each later call throws the same
  // reason without trying again.
  std::call_once(once, [] { failure = open_onnx_runtime(); });
  // The exception takes its text as an rvalue, so a copy is passed and `failure` stays intact for
  // later callers.
  if (!failure.empty()) throw Ort::Exception(std::string(failure), ORT_FAIL);
}

OrtModelSession::OrtModelSession(Ort::Session session, std::vector<OrtInputInfo> inputs,
                                 std::vector<std::string> outputs)
    : session_(std::move(session)), inputs_(std::move(inputs)), output_names_(std::move(outputs)) {
  // Reads the member, as the parameter has been moved from. The pointers aim into the strings of
  // `output_names_`, which must stay unchanged as long as they are used.
  for (const auto& name : output_names_) output_name_ptrs_.push_back(name.c_str());
}

Result<std::vector<Ort::Value>> OrtModelSession::run(std::span<const char* const> input_names,
                                                     std::span<const OrtValue* const> inputs) const {
  // Null entries ask ONNX Runtime to allocate the outputs itself.
  std::vector<OrtValue*> outputs(output_name_ptrs_.size(), nullptr);
  OrtStatus* status = Ort::GetApi().Run(session_, nullptr, input_names.data(), inputs.data(), inputs.size(),
                                        output_name_ptrs_.data(), output_name_ptrs_.size(), outputs.data());
  std::vector<Ort::Value> owned;
  owned.reserve(outputs.size());
  // Ownership is taken before the status is looked at, so outputs that exist are released on the
  // error path too.
  for (OrtValue* value : outputs) owned.emplace_back(value);
  if (status) {
    // Takes over the status and frees it on leaving the block.
    Ort::Status reason(status);
    return fail(EngineError::ai(reason.GetErrorMessage()));
  }
  return owned;
}

Result<std::shared_ptr<const OrtModelSession>> open_ort_session(const std::filesystem::path& file,
                                                                int intra_op_threads) {
  std::error_code missing;
  // A failed query counts as a missing file as well. This test precedes the library's loading, so
  // a wrong path is reported even where ONNX Runtime is absent.
  if (!std::filesystem::exists(file, missing)) {
    return fail(EngineError::ai(fmt::format("File at `{}` does not exist", file.string())));
  }
  try {
    require_onnx_runtime();
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(intra_op_threads);
    Ort::Session session(ort_env(), file.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<OrtInputInfo> inputs;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) inputs.push_back(describe_input(session, i, allocator));
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
      outputs.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    }
    // The session is moved only now, after the loops above have queried it.
    return std::make_shared<const OrtModelSession>(std::move(session), std::move(inputs), std::move(outputs));
  } catch (const Ort::Exception& error) {
    // `require_onnx_runtime` throws the same type, so a library that cannot be opened ends here as
    // well as a graph that cannot be loaded.
    return fail(EngineError::ai(error.what()));
  }
}

std::string element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "Float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "Uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "Int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "Uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "Int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "Int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "Int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "String";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "Bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "Float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "Float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "Uint32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "Uint64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "Bfloat16";
    // Types without a name here are shown by number: the undefined type, 0, reads "element type
    // 0".
    default: return fmt::format("element type {}", static_cast<int>(type));
  }
}

}  // namespace corvane::llm::onnx
