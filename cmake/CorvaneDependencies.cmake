# Every third-party library the engine links, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(CURL REQUIRED)  # its headers: the library is opened at the first transfer
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenMP REQUIRED)

pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# Debian ships cpp-httplib compiled (with TLS); the header alone declares but does not define it.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# gRPC with abseil, upb, c-ares and protobuf, and RE2 (which gRPC uses too), come from their
# static archives. As shared libraries they were 60 of the 124 that every start of `corvane`
# mapped and bound, most of them abseil's small ones: loading and binding them was most of the
# time `corvane help` took. OpenSSL, zlib and the C runtime stay shared, since curl and other
# libraries load them as well and one copy must serve all.
pkg_check_modules(GRPC_ARCHIVES REQUIRED grpc++ protobuf re2)
set(CORVANE_GRPC_ARCHIVES)
foreach(name IN LISTS GRPC_ARCHIVES_STATIC_LIBRARIES)
  if(name MATCHES "^(ssl|crypto|z|dl|pthread|atomic|rt|m)$")
    continue()
  endif()
  find_library(CORVANE_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
  list(APPEND CORVANE_GRPC_ARCHIVES ${CORVANE_ARCHIVE_${name}})
endforeach()
list(REMOVE_DUPLICATES CORVANE_GRPC_ARCHIVES)
string(REPLACE ";" "," corvane_grpc_group "${CORVANE_GRPC_ARCHIVES}")
add_library(corvane_grpc INTERFACE)
target_include_directories(corvane_grpc SYSTEM INTERFACE ${GRPC_ARCHIVES_INCLUDE_DIRS})
# What RE2's pkg-config file asks of code that includes its headers.
target_compile_options(corvane_grpc INTERFACE -pthread)
target_link_libraries(corvane_grpc INTERFACE "$<LINK_GROUP:RESCAN,${corvane_grpc_group}>"
  OpenSSL::SSL OpenSSL::Crypto z atomic Threads::Threads ${CMAKE_DL_LIBS})

find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)

include(FindLlamaCpp)
include(FindOnnxRuntime)
include(FindBlake3)
