# llama.cpp and ggml, built by scripts/bootstrap.sh into CORVANE_DEPS_PREFIX.
find_path(LLAMA_INCLUDE_DIR llama.h PATHS ${CORVANE_DEPS_PREFIX}/include NO_DEFAULT_PATH REQUIRED)
find_library(LLAMA_LIBRARY llama PATHS ${CORVANE_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(GGML_LIBRARY ggml PATHS ${CORVANE_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(GGML_BASE_LIBRARY ggml-base PATHS ${CORVANE_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(llama_cpp INTERFACE)
target_include_directories(llama_cpp SYSTEM INTERFACE ${LLAMA_INCLUDE_DIR})
target_link_libraries(llama_cpp INTERFACE ${LLAMA_LIBRARY} ${GGML_LIBRARY} ${GGML_BASE_LIBRARY})
set(LLAMA_CPP_SOURCE_DIR ${CORVANE_DEPS_PREFIX}/src/llama.cpp)
