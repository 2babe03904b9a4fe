# Files named for one platform, or for a library that only one platform uses, build only there:
# _windows, _winhttp and _gcrypt for Windows; _posix, _curl and _openssl elsewhere (tests: the
# same names followed by _test). The tests are chosen by this pattern; src/CMakeLists.txt names
# the platform files of src/ instead, and ostrune_check_sources holds the two to the same rule.
if(WIN32)
  set(OSTRUNE_OTHER_PLATFORM "_(posix|curl|openssl)(_test)?\\.cpp$")
else()
  set(OSTRUNE_OTHER_PLATFORM "_(windows|winhttp|gcrypt)(_test)?\\.cpp$")
endif()

# A source file named for a platform or for one platform's library, whichever platform.
set(OSTRUNE_PLATFORM_FILE "_(windows|winhttp|gcrypt|posix|curl|openssl)\\.(cpp|h|inc)$")

# ostrune_module(NAME [PLATFORM FILE...] [LINK DEP...]): a static library of the portable .cpp
# files in src/NAME (those without a platform suffix) and the platform files that
# src/CMakeLists.txt chooses for this build and lists after PLATFORM (names inside src/NAME).
function(ostrune_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PLATFORM;LINK")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrune_module(${name}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "${OSTRUNE_PLATFORM_FILE}")
  foreach(file IN LISTS arg_PLATFORM)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/src/${name}/${file})
  endforeach()
  if(sources)
    add_library(ostrune_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(ostrune_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(ostrune_${name} ${scope} ${PROJECT_SOURCE_DIR}/src
                                                    ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(ostrune_${name} ${scope} ${arg_LINK})
  set_property(GLOBAL APPEND PROPERTY OSTRUNE_MODULES ostrune_${name})
endfunction()

# ostrune_check_sources(TARGET...): fails the configure when a file in src/ without a platform
# suffix includes a platform's or a platform library's header (it would break the other
# platform's build, which this one does not compile), or when a .cpp file of this platform or a
# portable one is built by none of the modules and TARGETs (a platform file listed nowhere).
function(ostrune_check_sources)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp
       ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.inc)
  set(portable ${files})
  list(FILTER portable EXCLUDE REGEX "${OSTRUNE_PLATFORM_FILE}")
  set(platform_include
      "^[ \t]*#[ \t]*include[ \t]*<(windows\\.h|winhttp\\.h|curl/curl\\.h|openssl/[^>]*|gcrypt\\.h)>")
  foreach(file IN LISTS portable)
    file(STRINGS ${file} hits REGEX "${platform_include}")
    if(hits)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      list(GET hits 0 hit)
      message(FATAL_ERROR "${shown} includes a platform header (${hit}) but its name has no "
                          "platform suffix (_windows, _winhttp, _gcrypt, _posix, _curl, _openssl)")
    endif()
  endforeach()

  get_property(modules GLOBAL PROPERTY OSTRUNE_MODULES)
  set(built)
  foreach(target IN LISTS modules ARGN)
    get_target_property(target_sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    if(NOT target_sources)
      continue()
    endif()
    foreach(source IN LISTS target_sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${target_dir})
      list(APPEND built ${source})
    endforeach()
  endforeach()
  set(unbuilt ${files})
  list(FILTER unbuilt INCLUDE REGEX "\\.cpp$")
  list(FILTER unbuilt EXCLUDE REGEX "${OSTRUNE_OTHER_PLATFORM}")
  list(REMOVE_ITEM unbuilt ${built})
  if(unbuilt)
    list(TRANSFORM unbuilt REPLACE "^${PROJECT_SOURCE_DIR}/" "")
    message(FATAL_ERROR "built by no target: ${unbuilt} (platform files are listed in "
                        "src/CMakeLists.txt)")
  endif()
endfunction()

# ostrune_test(NAME DEPS...): one GoogleTest executable from every .cpp in tests/unit/NAME that
# belongs to this platform (the same suffixes as the modules), registered with ctest as
# "<name>.<Suite>.<Test>" (so `ctest -R signed` picks one module). The Windows build only builds
# them: they run under Wine (scripts/test.d/windows.sh).
function(ostrune_test name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "${OSTRUNE_OTHER_PLATFORM}")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  # OSTRUNE_TEST_MAIN: the library with the tests' main (tests/CMakeLists.txt).
  target_link_libraries(test_${name} PRIVATE ${ARGN} ostrune_testsupport ${OSTRUNE_TEST_MAIN}
                                             GTest::gmock)
  ostrune_test_options(test_${name})
  if(WIN32)
    return()
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                       PROPERTIES LABELS unit)
endfunction()

# Test code itself gains nothing from heavy optimisation, and most of the build's time goes into
# compiling it and the heavy headers every test includes (precompiled once per executable); the
# code under test keeps the build type's flags.
function(ostrune_test_options target)
  target_compile_options(${target} PRIVATE -O1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O1 reports false out-of-bounds copies inside std::string.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                            <nlohmann/json.hpp> <fmt/format.h> <filesystem> <functional>
                            <string> <thread> <vector>)
endfunction()
