# Runs inside `cmake --install`, after install.cmake set the TALVEN_*
# variables: fills the installed paths into the man page and the service
# and installs them. CMAKE_INSTALL_PREFIX is the prefix of this install;
# file(INSTALL) adds DESTDIR itself.
foreach(dir BINDIR MANDIR DOCDIR UNITDIR)
  if(NOT IS_ABSOLUTE "${TALVEN_${dir}}")
    set(TALVEN_${dir} "${CMAKE_INSTALL_PREFIX}/${TALVEN_${dir}}")
  endif()
endforeach()

set(TALVEN_BIN "${TALVEN_BINDIR}/talven")
set(TALVEN_EXAMPLE_CONFIG "${TALVEN_DOCDIR}/examples/config.yml")

configure_file("${TALVEN_SOURCE_DIR}/dist/talven.1.in" "${TALVEN_GEN_DIR}/talven.1" @ONLY)
configure_file("${TALVEN_SOURCE_DIR}/dist/systemd/talven.service.in"
  "${TALVEN_GEN_DIR}/talven.service" @ONLY)

set(mode PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${TALVEN_GEN_DIR}/talven.1" DESTINATION "${TALVEN_MANDIR}/man1" ${mode})
file(INSTALL "${TALVEN_GEN_DIR}/talven.service"
  "${TALVEN_SOURCE_DIR}/dist/systemd/talven.timer"
  DESTINATION "${TALVEN_UNITDIR}" ${mode})
