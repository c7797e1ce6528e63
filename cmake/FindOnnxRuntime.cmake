# ONNX Runtime's C API, laid into CORVANE_DEPS_PREFIX by scripts/bootstrap.sh.
find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_c_api.h
  PATHS ${CORVANE_DEPS_PREFIX}/include/onnxruntime NO_DEFAULT_PATH REQUIRED)
find_library(ONNXRUNTIME_LIBRARY NAMES onnxruntime libonnxruntime.so.1
  PATHS ${CORVANE_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(onnxruntime INTERFACE)
target_include_directories(onnxruntime SYSTEM INTERFACE ${ONNXRUNTIME_INCLUDE_DIR})
target_link_libraries(onnxruntime INTERFACE ${ONNXRUNTIME_LIBRARY})
