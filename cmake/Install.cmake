# What "cmake --install" puts in place, and the Debian package that cpack makes of it:
# ostrune-pack, the Linux updater, the production nginx configuration, the man page and the bash
# completion. The operator's tool is Linux only, so the Windows build installs nothing.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
install(TARGETS ostrune-pack ostrune-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${OSTRUNE_PACK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${OSTRUNE_PACK_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/deploy/nginx/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrune-pack/nginx)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrune-pack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ostrune-updater maintainers <ostrune@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keys, signed manifests and pack folders for ostrune-updater")
set(CPACK_PACKAGE_DESCRIPTION
    "ostrune-pack makes the Ed25519 signing key, builds and signs modpack manifests, lays out, \
checks and prunes pack folders and notifies the push engine. The package also holds the Linux \
ostrune-updater and the nginx configuration that serves a pack.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ostrune-pack_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends from the libraries the programs link
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
