# The fuzz targets' entry functions, compiled into test_fuzz without libFuzzer's main: each target's source
# is included by a generated file that renames its entry, and a generated table lists them all.
file(GLOB TVX_REPLAYED_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*Fuzz.cpp)
set(TVX_FUZZ_ENTRY_DECLS "")
set(TVX_FUZZ_ENTRY_TABLE "")
foreach(src ${TVX_REPLAYED_FUZZ_SOURCES})
  get_filename_component(target ${src} NAME_WE)
  set(entry ${CMAKE_BINARY_DIR}/fuzzreplay/${target}Entry.cpp)
  file(CONFIGURE OUTPUT ${entry} CONTENT "#define LLVMFuzzerTestOneInput ${target}Entry\n#include \"${src}\"\n")
  target_sources(test_${name} PRIVATE ${entry})
  # As in the fuzz build: the library has no type information for the targets' subclasses to refer to.
  set_source_files_properties(${entry} PROPERTIES COMPILE_OPTIONS -fno-rtti)
  string(APPEND TVX_FUZZ_ENTRY_DECLS "extern \"C\" int ${target}Entry(const uint8_t* data, size_t size);\n")
  string(APPEND TVX_FUZZ_ENTRY_TABLE "    {\"${target}\", ${target}Entry},\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzzreplay/FuzzEntries.h CONTENT
"// Generated from the fuzz/ folder by tests/fuzz/Deps.cmake.
#pragma once
#include <cstddef>
#include <cstdint>

${TVX_FUZZ_ENTRY_DECLS}
struct FuzzEntry {
    const char* target;
    int (*run)(const uint8_t* data, size_t size);
};
inline const FuzzEntry kFuzzEntries[] = {
${TVX_FUZZ_ENTRY_TABLE}};
")
target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzzreplay)
add_dependencies(test_${name} tvxfuzzseeds)
target_compile_definitions(test_${name} PRIVATE
  TVX_FUZZ_SEEDS_TOOL="$<TARGET_FILE:tvxfuzzseeds>"
  TVX_FUZZ_REGRESSIONS="${CMAKE_SOURCE_DIR}/fuzz/regressions")
# The harness test makes the byte-code targets' player subclass too: no type information, as above.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/fuzz/ActionHarnessTest.cpp PROPERTIES COMPILE_OPTIONS -fno-rtti)
