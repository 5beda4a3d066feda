# JUCE's modules compiled once into one static library. Its compile definitions
# are public, so that every translation unit sees the same module configuration.
set(JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "Folder holding the JUCE 8 modules")
if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.h")
  message(FATAL_ERROR "JUCE modules not found in ${JUCE_MODULES_DIR}; run tools/setup-deps.sh")
endif()

set(_juce_modules juce_core juce_cryptography juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)
add_library(juce STATIC
  ${JUCE_MODULES_DIR}/juce_core/juce_core.cpp
  ${JUCE_MODULES_DIR}/juce_core/juce_core_CompilationTime.cpp
  ${JUCE_MODULES_DIR}/juce_cryptography/juce_cryptography.cpp
  ${JUCE_MODULES_DIR}/juce_events/juce_events.cpp
  ${JUCE_MODULES_DIR}/juce_data_structures/juce_data_structures.cpp
  ${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp
  ${JUCE_MODULES_DIR}/juce_graphics/juce_graphics_Harfbuzz.cpp
  ${JUCE_MODULES_DIR}/juce_graphics/juce_graphics_Sheenbidi.c
  ${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp
  ${JUCE_MODULES_DIR}/juce_gui_extra/juce_gui_extra.cpp)
target_include_directories(juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_compile_definitions(juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_USE_CURL=1
  JUCE_WEB_BROWSER=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_APPLICATION_NAME_STRING="Halvane"
  JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}"
  $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>)
foreach(m ${_juce_modules})
  target_compile_definitions(juce PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()
# A Debug JUCE prints its version on standard error before main() (a static
# object of juce_core): the program's own first line, such as the one a start
# without a display prints, is to be the first.
set_source_files_properties(${JUCE_MODULES_DIR}/juce_core/juce_core.cpp PROPERTIES
  COMPILE_DEFINITIONS $<$<CONFIG:Debug>:JUCE_DISABLE_JUCE_VERSION_PRINTING=1>)
# JUCE's own sources are not ours to warn about.
target_compile_options(juce PRIVATE -w)
# The sanitizer build is a Debug build; JUCE's text shaping unoptimised and
# instrumented takes minutes over a large document, so its modules get -O1
# there (assertions and instrumentation stay).
if(HALVANE_SANITIZE)
  target_compile_options(juce PRIVATE -O1)
endif()
target_link_libraries(juce PUBLIC PkgConfig::SYSDEPS Threads::Threads ${CMAKE_DL_LIBS} rt)
