# The official BLAKE3 C implementation, compiled from the sources Debian ships with the Rust crate.
set(BLAKE3_SOURCE_DIR /usr/share/cargo/registry/blake3-1.3.1/c)
if(NOT EXISTS ${BLAKE3_SOURCE_DIR}/blake3.c)
  message(FATAL_ERROR "BLAKE3 C sources not found in ${BLAKE3_SOURCE_DIR} (install librust-blake3-dev)")
endif()
add_library(blake3 STATIC
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c
  ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
  ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
  ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
