# Every dependency comes from a Debian package (scripts/setup.sh installs them). The Windows build
# takes the header-only libraries from the build machine, builds GoogleTest with the cross
# compiler and links the mingw-w64 static libraries, so the executables need no DLL of their own.
find_package(Threads REQUIRED)

if(WIN32)
  include(cmake/WindowsDependencies.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The development pack server of ostrune-pack and the tests' loopback servers.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(OSTRUNE_TESTS)
  find_package(GTest REQUIRED)
  # Test-only: libzip writes the tests' jars and, like RE2, is the oracle the differential fuzz
  # targets hold the program's own zip listing and patterns against.
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  # The Windows build's crypto backend, built here too so that its tests run on Linux as well.
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
endif()
if(OSTRUNE_FUZZ)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
endif()
if(OSTRUNE_BENCH)
  find_package(benchmark REQUIRED)
  # The JSON parse that the manifest verification's floor is measured by.
  find_package(simdjson REQUIRED)
endif()
