# Dependencies of the Windows build (mingw-w64, everything static).

# Header-only libraries of the build machine, each reached through a directory that holds nothing
# else, so the host's other headers never mix with mingw's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
function(_ostrune_host_headers target dir entry)
  file(MAKE_DIRECTORY ${_host_headers}/${dir})
  if(NOT EXISTS ${_host_headers}/${dir}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${_host_headers}/${dir}/${entry} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${_host_headers}/${dir})
endfunction()

_ostrune_host_headers(fmt::fmt fmt fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
_ostrune_host_headers(nlohmann_json::nlohmann_json nlohmann nlohmann)
# cpp-httplib over plain HTTP only (there is no OpenSSL for this target), from the whole single
# header of its source package: Debian's own header leaves the code to a Linux library.
set(_httplib_dir /usr/local/share/ostrune/cpp-httplib)
if(OSTRUNE_TESTS AND NOT EXISTS ${_httplib_dir}/httplib.h)
  message(FATAL_ERROR "${_httplib_dir}/httplib.h is missing (scripts/setup.sh fetches it)")
endif()
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${_httplib_dir})
# Test servers compress text bodies, as the Linux library does.
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 ZLIB::ZLIB)

# The static archives by full name: beside each one mingw ships an import library for a DLL that a
# player's machine does not have.
function(_ostrune_static_lib target)
  foreach(name ${ARGN})
    set(path ${CMAKE_FIND_ROOT_PATH}/lib/lib${name}.a)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${path} is missing (scripts/setup.sh installs it)")
    endif()
    list(APPEND paths ${path})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(${target} INTERFACE ${paths})
  target_include_directories(${target} SYSTEM INTERFACE ${CMAKE_FIND_ROOT_PATH}/include)
endfunction()
_ostrune_static_lib(ZLIB::ZLIB z)
_ostrune_static_lib(ostrune::gcrypt gcrypt gpg-error)
target_link_libraries(ostrune::gcrypt INTERFACE ws2_32 bcrypt)

# Wide Win32 calls throughout; windows.h without the rarely used parts and without min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# libstdc++, libgcc and winpthread linked in.
add_link_options(-static)

if(OSTRUNE_TESTS)
  # GoogleTest and GoogleMock from the sources of the Debian googletest package (newer ones name
  # their targets GTest::… themselves).
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    # Its own code is not held to this project's warnings.
    target_compile_options(${lib} PRIVATE -w)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# Version information, the manifest and the reproducible build of the Windows program.
include(cmake/WindowsRelease.cmake)
