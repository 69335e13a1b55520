# Installs the systemd units and the settings file. Runs at install time, so the units start the
# binary of that install (`cmake --install --prefix DIR`, `make install PREFIX=DIR`, and the
# package with prefix /usr). The settings live under /etc whatever the prefix, where the man
# page and the guide name them: /etc/default/jsonrelay for jsonrelay.service, and
# /etc/jsonrelay/NAME.env and NAME.tmpl for jsonrelay@NAME. DESTDIR is honoured.
# Expects JR_SOURCE_DIR and JR_BINARY_DIR.
set(JR_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
file(READ "${JR_SOURCE_DIR}/packaging/sandbox.conf" JR_SANDBOX)
foreach(unit jsonrelay.service jsonrelay@.service)
  configure_file("${JR_SOURCE_DIR}/packaging/${unit}" "${JR_BINARY_DIR}/packaging/${unit}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
    FILES "${JR_BINARY_DIR}/packaging/${unit}")
endforeach()
# The settings file is the administrator's: installing again keeps an existing one.
if(EXISTS "$ENV{DESTDIR}/etc/default/jsonrelay")
  message(STATUS "Kept: $ENV{DESTDIR}/etc/default/jsonrelay")
else()
  file(INSTALL DESTINATION "/etc/default" TYPE FILE RENAME jsonrelay
    FILES "${JR_SOURCE_DIR}/packaging/jsonrelay.default")
endif()
