# llama.cpp and ggml, built by scripts/bootstrap.sh into CORVANE_DEPS_PREFIX. Paths are taken
# from the prefix directly (not cached) so that a new prefix revision is picked up at once.
set(LLAMA_INCLUDE_DIR ${CORVANE_DEPS_PREFIX}/include)
set(LLAMA_LIBRARY ${CORVANE_DEPS_PREFIX}/lib/libllama.so)
foreach(required ${LLAMA_INCLUDE_DIR}/llama.h ${LLAMA_LIBRARY})
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "llama.cpp not found at ${required}: run scripts/bootstrap.sh")
  endif()
endforeach()
add_library(llama_cpp INTERFACE)
target_include_directories(llama_cpp SYSTEM INTERFACE ${LLAMA_INCLUDE_DIR})
target_link_libraries(llama_cpp INTERFACE ${LLAMA_LIBRARY}
  ${CORVANE_DEPS_PREFIX}/lib/libggml.so ${CORVANE_DEPS_PREFIX}/lib/libggml-base.so)
set(LLAMA_CPP_SOURCE_DIR ${CORVANE_DEPS_PREFIX}/src/llama.cpp)
