# The two settings fixed when the updater is built: the pack server's origin and the pinned
# Ed25519 public key. Malformed values stop the configure step.
set(OSTRUNE_PACK_SERVER_ORIGIN "" CACHE STRING
    "Pack server origin: https://HOST[:PORT] (http:// only for 127.0.0.1, localhost, [::1])")
set(OSTRUNE_PINNED_PUBLIC_KEY "" CACHE STRING
    "Standard Base64 of the 44-byte DER SubjectPublicKeyInfo of the Ed25519 signing key")

set(_origin "${OSTRUNE_PACK_SERVER_ORIGIN}")
if(NOT _origin STREQUAL "")
  set(_https "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
  set(_loopback "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?$")
  if(NOT _origin MATCHES "${_https}" AND NOT _origin MATCHES "${_loopback}")
    message(FATAL_ERROR
      "OSTRUNE_PACK_SERVER_ORIGIN='${_origin}' is not https://HOST[:PORT] with no path and no "
      "trailing slash (http:// is accepted only for 127.0.0.1, localhost and [::1])")
  endif()
  if(_origin MATCHES ":([0-9]+)$")
    if(CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
      message(FATAL_ERROR "OSTRUNE_PACK_SERVER_ORIGIN='${_origin}': port out of range")
    endif()
  endif()
endif()

set(_key "${OSTRUNE_PINNED_PUBLIC_KEY}")
if(NOT _key STREQUAL "")
  # 12-byte Ed25519 SubjectPublicKeyInfo header (MCowBQYDK2VwAyEA) then the 32-byte key. CMake's
  # regular expressions have no {n} counts, so the length of 60 is checked on its own.
  string(LENGTH "${_key}" _key_length)
  if(NOT _key_length EQUAL 60 OR NOT _key MATCHES "^MCowBQYDK2VwAyEA[A-Za-z0-9+/]*[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR
      "OSTRUNE_PINNED_PUBLIC_KEY is not the standard Base64 text (60 characters) of the 44-byte "
      "DER SubjectPublicKeyInfo of an Ed25519 public key (it starts with MCowBQYDK2VwAyEA)")
  endif()
endif()

if(_origin STREQUAL "" OR _key STREQUAL "")
  message(STATUS "ostrune: OSTRUNE_PACK_SERVER_ORIGIN or OSTRUNE_PINNED_PUBLIC_KEY not set: "
                 "this ostrune-updater refuses every manifest")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
