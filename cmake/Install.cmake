# What `cmake --install build --prefix P` puts in place, and the Debian package made from the
# same rules (`cpack -G DEB` in the build folder, or the `package` target).
#
#   P/bin                    fortios (the provider), vq, llx-run, testhost, fortios-sim, and the
#                            provider's schema beside them (vq reads it from there)
#   P/share/fortios-provider/fixtures
#                            the simulated device's answers (found from fortios-sim's own place)
#   P/share/doc/fortios-provider, P/share/man/man1/vq.1
include(GNUInstallDirs)

# testhost is installed too: the demo (scripts/demo with BIN=P/bin) runs the provider through it.
foreach(program fortios vq llx-run testhost fortios-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/bin/fortios.schema.json DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tests/fixtures/fortios/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fortios-provider/fixtures
        FILES_MATCHING PATTERN "*.json" PATTERN "*.html")
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/resources.md ${CMAKE_SOURCE_DIR}/docs/queries.md
              ${CMAKE_SOURCE_DIR}/docs/inventory.md ${CMAKE_SOURCE_DIR}/docs/behaviour.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fortios-provider OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/docs/vq.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fortios-provider)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FortiOS provider for the query and inventory host, with the vq query command")
set(CPACK_PACKAGE_DESCRIPTION "The fortios provider process, the vq command that compiles queries and runs them \
against FortiOS devices, llx-run, the test host and the simulated FortiOS device with its answers.")
set(CPACK_PACKAGE_CONTACT "FortiOS provider developers <fortios-provider@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries the programs link come from dpkg-shlibdeps. libcurl and ICU's common library are
# opened at run time (dlopen), so no tool sees them: they are named here, by the sonames the code
# opens (libcurl.so.4, libicuuc.so.MAJOR of the ICU built against).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX MATCH "^[0-9]+" icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${CURL_VERSION_STRING}), libicu${icu_major}")
# The keyring backends use these when present: the pass password store and a Secret Service.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pass, gnome-keyring")
include(CPack)
