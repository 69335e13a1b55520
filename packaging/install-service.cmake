# Installs the systemd unit and its settings file. Runs at install time, so the paths follow the
# prefix of that install: `cmake --install --prefix DIR`, `make install PREFIX=DIR` and the
# package (prefix /usr, settings under /etc) all get a unit that starts their own binary.
# Expects JR_SOURCE_DIR and JR_BINARY_DIR.
set(JR_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(JR_SYSCONFDIR "/etc")
else()
  set(JR_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/etc")
endif()
configure_file("${JR_SOURCE_DIR}/packaging/jsonrelay.service"
  "${JR_BINARY_DIR}/packaging/jsonrelay.service" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  FILES "${JR_BINARY_DIR}/packaging/jsonrelay.service")
file(INSTALL DESTINATION "${JR_SYSCONFDIR}/default" TYPE FILE RENAME jsonrelay
  FILES "${JR_SOURCE_DIR}/packaging/jsonrelay.default")
