# ostrune_module(NAME DEPS...): a static library of every .cpp in src/NAME. Files ending in
# _windows.cpp build only for Windows and files ending in _posix.cpp only elsewhere.
function(ostrune_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(sources)
    add_library(ostrune_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(ostrune_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(ostrune_${name} ${scope} ${PROJECT_SOURCE_DIR}/src
                                                    ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(ostrune_${name} ${scope} ${ARGN})
endfunction()

# ostrune_test(NAME DEPS...): one GoogleTest executable from every .cpp in tests/unit/NAME,
# registered with ctest as "<name>.<Suite>.<Test>" (so `ctest -R signed` picks one module). Tests
# find the shared reference vectors through OSTRUNE_CONFORMANCE_DIR.
function(ostrune_test name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARGN} ostrune_testsupport GTest::gtest_main
                                             GTest::gmock)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                       PROPERTIES LABELS unit ENVIRONMENT
                       "OSTRUNE_CONFORMANCE_DIR=${OSTRUNE_CONFORMANCE_DIR}")
endfunction()
