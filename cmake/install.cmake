# Install rules and the Debian package: `cmake --install BUILD --prefix DIR` installs the two
# binaries, their man pages, the user's guide with the cookbook's and the fleet's examples, the
# licence terms (copyright) and the systemd units with the settings file;
# `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr packages the same.
include(GNUInstallDirs)

# Installing and packaging take what is built and never start a build themselves (`make install`
# and `make package` build first), so packaging a build under test changes nothing in it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS jsonrelay jsonrelay-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages are written in roff and shipped compressed, as Debian ships them.
set(jr_man_gz "")
foreach(page jsonrelay.1 jsonrelay-render.1)
  set(src ${PROJECT_SOURCE_DIR}/packaging/man/${page})
  set(gz ${PROJECT_BINARY_DIR}/packaging/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
    COMMAND gzip -9nc ${src} > ${gz}
    DEPENDS ${src} VERBATIM)
  list(APPEND jr_man_gz ${gz})
endforeach()
add_custom_target(jr_man_pages ALL DEPENDS ${jr_man_gz})
install(FILES ${jr_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/templates.md
  ${PROJECT_SOURCE_DIR}/docs/operations.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The cookbook's examples, so its commands run from the installed folder, and the fleet
# examples: HAProxy and nginx in front of several relays, Kubernetes manifests.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/examples ${PROJECT_SOURCE_DIR}/packaging/examples
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(CODE "set(JR_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\nset(JR_BINARY_DIR \"${PROJECT_BINARY_DIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/install-service.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jsonrelay)
set(CPACK_PACKAGE_VENDOR "jsonrelay")
set(CPACK_PACKAGE_CONTACT "jsonrelay maintainers <maintainers@jsonrelay.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stateless HTTP relay that reshapes JSON with a template")
set(CPACK_PACKAGE_DESCRIPTION "jsonrelay takes any HTTP request with a JSON body, renders a text
template over the document, sends the rendered text with the caller's method and
headers to one fixed target URL, and relays the answer back. jsonrelay-render
tries a template on a sample document offline, with the relay's own engine.")
# The package installs under /usr whatever prefix the build was configured with; the install
# runs with that prefix into a staging DESTDIR, so the unit names /usr/bin and /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
