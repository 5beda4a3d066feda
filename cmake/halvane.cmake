# Helpers shared by every folder of the tree.

set(HALVANE_WARNINGS -Wall -Wextra)

# halvane_library(<name> [DEPS <targets>...])
# A library from every .cpp/.c file of the calling folder (not recursing into
# sub-folders that have a CMakeLists.txt of their own).
function(halvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC juce ${ARG_DEPS})
endfunction()

# halvane_test(<name> SOURCES <files>... LIBS <targets>...)
# A GoogleTest executable whose cases CTest discovers one by one.
function(halvane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} halvane_testsupport GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The sanitizers make the program several times slower: a test that only
  # needs its time (a megabyte laid out) keeps the same margin there.
  if(HALVANE_TSAN OR HALVANE_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # Every test may write pictures: the screenshot check runs after them all.
  set(props TIMEOUT ${ARG_TIMEOUT} FIXTURES_REQUIRED screenshots)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# halvane_bench(<name> SOURCES <files>... LIBS <targets>...): built, never run by the tests.
function(halvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# halvane_embed(<target> NAMESPACE <ns> FILES <file>...)
# Turns files into a library exposing `<ns>::get (name, size)` and one array
# per file, generated at build time without JUCE's own tools.
function(halvane_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_gen)
  set(outputs)
  set(names)
  foreach(f ${ARG_FILES})
    get_filename_component(fname ${f} NAME)
    string(MAKE_C_IDENTIFIER ${fname} ident)
    set(out ${out_dir}/${ident}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${f} -DOUTPUT=${out} -DIDENT=${ident} -DNS=${ARG_NAMESPACE}
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
      DEPENDS ${f} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
      COMMENT "Embedding ${fname}")
    list(APPEND outputs ${out})
    list(APPEND names "${fname}|${ident}")
  endforeach()
  set(index ${out_dir}/${target}_index.cpp)
  set(header ${out_dir}/${target}.h)
  set(decls "")
  set(rows "")
  foreach(pair ${names})
    string(REPLACE "|" ";" parts ${pair})
    list(GET parts 0 fname)
    list(GET parts 1 ident)
    string(APPEND decls "    extern const unsigned char ${ident}[]; extern const int ${ident}Size;\n")
    string(APPEND rows "        { \"${fname}\", ${ident}, ${ident}Size },\n")
  endforeach()
  file(WRITE ${header}.in "#pragma once\n#include <cstddef>\nnamespace ${ARG_NAMESPACE}\n{\n${decls}    /** The embedded file of that name, or nullptr. */\n    const unsigned char* get (const char* name, int& size);\n}\n")
  file(WRITE ${index}.in "#include \"${target}.h\"\n#include <cstring>\nnamespace ${ARG_NAMESPACE}\n{\n    const unsigned char* get (const char* name, int& size)\n    {\n        struct Entry { const char* name; const unsigned char* data; int size; };\n        static const Entry entries[] = {\n${rows}        };\n        for (auto& e : entries)\n            if (std::strcmp (e.name, name) == 0) { size = e.size; return e.data; }\n        size = 0;\n        return nullptr;\n    }\n}\n")
  configure_file(${header}.in ${header} COPYONLY)
  configure_file(${index}.in ${index} COPYONLY)
  add_library(${target} STATIC ${outputs} ${index})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
