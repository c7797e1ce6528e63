#include "llm/onnx/ort_session.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace corvane::llm::onnx {
namespace {

// The process-wide environment, built on its first use with ONNX Runtime's defaults.
Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "corvane");
  return env;
}

OrtInputInfo describe_input(const Ort::Session& session, std::size_t index, OrtAllocator* allocator) {
  OrtInputInfo info;
  info.name = session.GetInputNameAllocated(index, allocator).get();
  Ort::TypeInfo type = session.GetInputTypeInfo(index);
  info.is_tensor = type.GetONNXType() == ONNX_TYPE_TENSOR;
  if (info.is_tensor) {
    auto tensor = type.GetTensorTypeAndShapeInfo();
    info.element_type = tensor.GetElementType();
    info.dims = tensor.GetShape();
  }
  return info;
}

}  // namespace

OrtModelSession::OrtModelSession(Ort::Session session, std::vector<OrtInputInfo> inputs,
                                 std::vector<std::string> outputs)
    : session_(std::move(session)), inputs_(std::move(inputs)), output_names_(std::move(outputs)) {
  for (const auto& name : output_names_) output_name_ptrs_.push_back(name.c_str());
}

Result<std::vector<Ort::Value>> OrtModelSession::run(std::span<const char* const> input_names,
                                                     std::span<const OrtValue* const> inputs) const {
  std::vector<OrtValue*> outputs(output_name_ptrs_.size(), nullptr);
  OrtStatus* status = Ort::GetApi().Run(session_, nullptr, input_names.data(), inputs.data(), inputs.size(),
                                        output_name_ptrs_.data(), output_name_ptrs_.size(), outputs.data());
  std::vector<Ort::Value> owned;
  owned.reserve(outputs.size());
  for (OrtValue* value : outputs) owned.emplace_back(value);
  if (status) {
    Ort::Status reason(status);
    return fail(EngineError::ai(reason.GetErrorMessage()));
  }
  return owned;
}

Result<std::shared_ptr<const OrtModelSession>> open_ort_session(const std::filesystem::path& file,
                                                                int intra_op_threads) {
  std::error_code missing;
  if (!std::filesystem::exists(file, missing)) {
    return fail(EngineError::ai(fmt::format("File at `{}` does not exist", file.string())));
  }
  try {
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
    return std::make_shared<const OrtModelSession>(std::move(session), std::move(inputs), std::move(outputs));
  } catch (const Ort::Exception& error) {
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
    default: return fmt::format("element type {}", static_cast<int>(type));
  }
}

}  // namespace corvane::llm::onnx
