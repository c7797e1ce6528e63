# Writes one C++ source holding the bytes of every file in DATA_DIR that matches PATTERN
# (default *.json), for the engine to read its built-in data from without a file beside the
# executable. Run as
#   cmake -DDATA_DIR=<folder> -DOUTPUT=<source> -DNAMESPACE=<c++ namespace> [-DPATTERN=<glob>] -P EmbedDataFiles.cmake
# The source names each file by its base name only: no path of the checkout or the build tree
# reaches the compiler, so a second clone's build hits the compiler cache for it. It includes
# no engine header (the engine declares the symbols it defines), and it is rewritten only when
# its bytes change, so an unchanged result compiles nothing.
if(NOT PATTERN)
  set(PATTERN "*.json")
endif()
file(GLOB files RELATIVE ${DATA_DIR} ${DATA_DIR}/${PATTERN})
list(SORT files)
list(LENGTH files count)

set(body "// Generated from files the engine carries; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n")
set(names "")
set(arrays "")
set(sizes "")
set(index 0)
foreach(name ${files})
  file(READ ${DATA_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Sixteen bytes per line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  string(APPEND body "\nstatic const unsigned char kFile${index}[] = {\n${hex}0x00};\n")
  string(APPEND names "\"${name}\", ")
  string(APPEND arrays "kFile${index}, ")
  string(APPEND sizes "${size}, ")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND body "
extern const std::size_t kEmbeddedFileCount = ${count};
extern const char* const kEmbeddedFileNames[] = {${names}nullptr};
extern const unsigned char* const kEmbeddedFileBytes[] = {${arrays}nullptr};
extern const std::size_t kEmbeddedFileSizes[] = {${sizes}0};

}  // namespace ${NAMESPACE}
")

file(WRITE ${OUTPUT}.new "${body}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
