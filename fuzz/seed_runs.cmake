# The seed runs in the normal build: each fuzz target fuzz/<area>/<reader>.cpp also builds with the
# normal compiler against fuzz/seed_driver.cpp (no libFuzzer) as fuzz_seeds_<area>_<reader>, linked
# to the engine library itself, and ctest runs it once over fuzz/corpus/<area>_<reader>/ and
# fuzz/regressions/<area>_<reader>/ (label fuzz_seeds). The libFuzzer build is fuzz/CMakeLists.txt.
set(CORVANE_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
add_library(corvane_fuzz_seed_driver OBJECT ${CORVANE_FUZZ_DIR}/seed_driver.cpp)
target_compile_options(corvane_fuzz_seed_driver PRIVATE ${CORVANE_WARNINGS})

file(GLOB CORVANE_FUZZ_TARGETS CONFIGURE_DEPENDS ${CORVANE_FUZZ_DIR}/*/*.cpp)
foreach(source ${CORVANE_FUZZ_TARGETS})
  file(RELATIVE_PATH name ${CORVANE_FUZZ_DIR} ${source})
  string(REGEX REPLACE "\\.cpp$" "" name ${name})
  string(REPLACE "/" "_" name ${name})
  add_executable(fuzz_seeds_${name} ${source} $<TARGET_OBJECTS:corvane_fuzz_seed_driver>)
  target_compile_options(fuzz_seeds_${name} PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(fuzz_seeds_${name} PRIVATE corvane_engine)
  add_test(NAME fuzz_seeds.${name}
    COMMAND fuzz_seeds_${name} ${CORVANE_FUZZ_DIR}/corpus/${name} ${CORVANE_FUZZ_DIR}/regressions/${name})
  set_tests_properties(fuzz_seeds.${name} PROPERTIES LABELS fuzz_seeds)
endforeach()
