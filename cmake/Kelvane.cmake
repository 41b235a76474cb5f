# Shared build settings for the project's own targets.

set(KELVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wno-unused-parameter -Werror)
# GCC 12 reports overlaps inside std::string's own copies at -O3 that cannot happen (a known
# false positive of that release); the warning stays on for every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KELVANE_WARNINGS -Wno-restrict)
endif()
set(KELVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)

if(KELVANE_FUZZ)
  # Coverage for libFuzzer in every library; clang's extra warnings are not errors here.
  add_compile_options(-fsanitize=fuzzer-no-link)
  list(REMOVE_ITEM KELVANE_WARNINGS -Werror)
endif()

if(KELVANE_SANITIZE)
  add_compile_options(${KELVANE_SANITIZER_FLAGS})
  add_link_options(${KELVANE_SANITIZER_FLAGS})
endif()

# ThreadSanitizer cannot share a build with AddressSanitizer: a build tree of its own.
if(KELVANE_TSAN)
  if(KELVANE_SANITIZE)
    message(FATAL_ERROR "KELVANE_TSAN and KELVANE_SANITIZE need separate build trees")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Applies the project's warnings (as errors) to one of our own targets.
function(kelvane_target_settings target)
  target_compile_options(${target} PRIVATE ${KELVANE_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

set(KELVANE_MODULES "" CACHE INTERNAL "")

# kelvane_module(NAME [DEPENDS other modules or libraries...] [EXCLUDE subfolders...])
# Builds every .cpp in the current folder (and its subfolders, except those EXCLUDE names) into
# the static library kelvane_NAME. Include paths are relative to the project root:
# #include "core/lfile.h".
function(kelvane_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${excluded}/")
  endforeach()
  set(target kelvane_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    kelvane_target_settings(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  endif()
  set(KELVANE_MODULES ${KELVANE_MODULES} ${target} CACHE INTERNAL "")
endfunction()

# kelvane_test(NAME SOURCES... [LIBS ...] [NEEDS_TOOL]): one GoogleTest executable registered
# with CTest. NEEDS_TOOL builds kelvane-tool first (KELVANE_TOOL_PATH names it).
function(kelvane_test name)
  cmake_parse_arguments(ARG "NEEDS_TOOL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kelvane_target_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
      KELVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KELVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
      KELVANE_TOOL_PATH="$<TARGET_FILE:kelvane-tool>")
  if(ARG_NEEDS_TOOL)
    add_dependencies(${name} kelvane-tool)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
