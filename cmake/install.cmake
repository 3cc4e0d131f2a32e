# `cmake --install` (and `make install`): the binary, the man page, the
# systemd units, bash completion and an example configuration, under the
# GNU directory layout of the install prefix.
include(GNUInstallDirs)

# Relative: under the install prefix (systemd reads
# /usr/local/lib/systemd/system too). The Debian package sets the
# distribution's directory.
set(TALVEN_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
  "Directory of the systemd system units (relative: under the install prefix)")

install(TARGETS talven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES dist/bash-completion/talven
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES dist/config.example.yml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME config.yml)

# The man page and the service name installed paths, so they are made at
# install time, for the prefix actually used (`cmake --install --prefix`
# may differ from the one configured).
install(CODE "
  set(TALVEN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(TALVEN_GEN_DIR \"${CMAKE_BINARY_DIR}/dist\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(TALVEN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TALVEN_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(TALVEN_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(TALVEN_UNITDIR \"${TALVEN_SYSTEMD_UNITDIR}\")
")
install(SCRIPT cmake/install_generated.cmake)
