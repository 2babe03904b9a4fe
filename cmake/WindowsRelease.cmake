# What makes ostrune-updater.exe a program that players' machines can trust and anyone can rebuild:
# its version information and application manifest, and a build whose bytes depend only on the
# sources and the build settings.

set(OSTRUNE_PUBLISHER "Ostrune" CACHE STRING
    "Publisher named in the version information of ostrune-updater.exe (CompanyName)")
if(OSTRUNE_PUBLISHER STREQUAL "" OR OSTRUNE_PUBLISHER MATCHES "[\"\\\\<>&\t\r\n]")
  message(FATAL_ERROR "OSTRUNE_PUBLISHER='${OSTRUNE_PUBLISHER}' must be a non-empty name on one "
                      "line without quotes, backslashes, <, > or &")
endif()

enable_language(RC)

# No build path in the binary: the sources and the build tree are named relative to themselves.
# No time stamp in the PE header (the resources carry none either).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
add_link_options(-Wl,--no-insert-timestamp)

# ostrune_windows_resources(TARGET): the VERSIONINFO resource and the manifest, linked into TARGET.
function(ostrune_windows_resources target)
  # The patch number without a tweak part, for the four-part binary versions.
  set(OSTRUNE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
  if(OSTRUNE_VERSION_PATCH STREQUAL "")
    set(OSTRUNE_VERSION_PATCH 0)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/generated/resources)
  # windres runs in the build tree; the manifest is named relative to it, so the path of the tree
  # is not part of the command's input.
  set(OSTRUNE_MANIFEST_FILE ${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/ostrune-updater.manifest.in
                 ${dir}/${target}.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/ostrune-updater.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS ${dir}/${target}.manifest)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
