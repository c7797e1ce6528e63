// Proves the ONNX Runtime library and headers: version, environment, a session over the tiny
// generated graph, and the computed values.
#include <onnxruntime_c_api.h>

#include <array>
#include <string>

#include <gtest/gtest.h>
#include "support/build_paths.h"

namespace {

const OrtApi* api() { return OrtGetApiBase()->GetApi(ORT_API_VERSION); }

// A null status means success. FAIL needs a function that returns void, which is why this helper
// hands nothing back.
void check(OrtStatus* status) {
  if (status) {
    // The message belongs to the status, so it is copied into a string before the status is
    // released.
    std::string message = api()->GetErrorMessage(status);
    api()->ReleaseStatus(status);
    FAIL() << message;
  }
}

TEST(OnnxRuntimeTest, ReportsVersionAndRunsTheTinyGraph) {
  EXPECT_EQ(std::string(OrtGetApiBase()->GetVersionString()), "1.21.0");
  ASSERT_NE(api(), nullptr);

  OrtEnv* env = nullptr;
  check(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "corvane-test", &env));
  OrtSessionOptions* options = nullptr;
  check(api()->CreateSessionOptions(&options));
  check(api()->SetIntraOpNumThreads(options, 1));
  check(api()->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  OrtSession* session = nullptr;
  check(api()->CreateSession(env, corvane::testing::tiny_onnx().c_str(), options, &session));

  OrtMemoryInfo* memory = nullptr;
  check(api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
  std::array<float, 3> input{1.0f, 2.0f, 3.0f};
  std::array<int64_t, 2> shape{1, 3};
  OrtValue* tensor = nullptr;
  // The tensor wraps the array's memory without copying it, so input must outlive the Run call.
  // The size is in bytes, 3 floats of 4 bytes, and the shape 1 by 3 must account for all of them.
  check(api()->CreateTensorWithDataAsOrtValue(memory, input.data(), sizeof(input), shape.data(), shape.size(),
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor));
  const char* input_names[] = {"x"};
  const char* output_names[] = {"y"};
  // A null output asks Run to allocate the value; the caller then releases it.
  OrtValue* output = nullptr;
  check(api()->Run(session, nullptr, input_names, &tensor, 1, output_names, 1, &output));
  float* values = nullptr;
  check(api()->GetTensorMutableData(output, reinterpret_cast<void**>(&values)));
  // x @ W + b = [1 + 4 - 1.5 + 0.25, -1 + 1 + 3 - 4] = [3.75, -1], then relu.
  EXPECT_FLOAT_EQ(values[0], 3.75f);
  // The second sum is -1, which relu turns into 0, so this also shows that the last step of the
  // graph ran.
  EXPECT_FLOAT_EQ(values[1], 0.0f);

  // values points into output, so it is released after the checks, and the environment goes last
  // because the session was made from it.
  api()->ReleaseValue(output);
  api()->ReleaseValue(tensor);
  api()->ReleaseMemoryInfo(memory);
  api()->ReleaseSession(session);
  api()->ReleaseSessionOptions(options);
  api()->ReleaseEnv(env);
}

}  // namespace
