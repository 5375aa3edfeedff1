# What `cmake --install build --prefix P` puts in place, and the Debian package made from the
# same rules (`cpack -G DEB` in the build folder, or the `package` target).
#
#   P/bin                              fortios (the provider) and vq, the user's command
#   P/lib/fortios-provider             the test programs: testhost, llx-run, fortios-sim
#   P/share/fortios-provider           the provider's schema, fortios.schema.json (installed by
#                                      tools/fortios-schema), and fixtures/, the simulated device's
#                                      answers (found from fortios-sim's own place)
#   P/share/doc/fortios-provider       the README, the user guide, the copyright file and changelog.gz
#   P/share/man/man1                   vq.1.gz, fortios.1.gz
#
# Programs are stripped: unstripped RelWithDebInfo programs are hundreds of megabytes.
# -DINSTALL_STRIP=OFF keeps their symbols; `cmake --install --strip` strips either way.
include(GNUInstallDirs)
option(INSTALL_STRIP "strip the programs that cmake --install puts in place" ON)
if(INSTALL_STRIP)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP 1)")
endif()

# Test programs stay off the PATH: their names are generic, and users never need them. The
# demo (BIN=P/bin scripts/demo) finds them here.
set(FORTIOS_PROVIDER_TOOLDIR lib/fortios-provider)
foreach(program fortios vq)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(program testhost llx-run fortios-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${FORTIOS_PROVIDER_TOOLDIR})
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tests/fixtures/fortios/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fortios-provider/fixtures
        FILES_MATCHING PATTERN "*.json" PATTERN "*.html")
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/resources.md ${CMAKE_SOURCE_DIR}/docs/queries.md
              ${CMAKE_SOURCE_DIR}/docs/inventory.md ${CMAKE_SOURCE_DIR}/docs/behaviour.md
              ${CMAKE_SOURCE_DIR}/docs/install.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fortios-provider OPTIONAL)
# Manual pages and the changelog go compressed (gzip -9n: no name or time stamp, so equal sources
# give equal files), written at install time so that no build target is needed for them. The
# changelog's date is the configure time, or SOURCE_DATE_EPOCH when set.
string(TIMESTAMP FORTIOS_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
function(install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(gz ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  install(CODE "file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${gz} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"gzip of ${source} failed: \${rc}\")
  endif()")
  install(FILES ${gz} DESTINATION ${destination})
endfunction()
install_gzipped(${CMAKE_SOURCE_DIR}/docs/vq.1 ${CMAKE_INSTALL_MANDIR}/man1)
install_gzipped(${CMAKE_SOURCE_DIR}/docs/fortios.1 ${CMAKE_INSTALL_MANDIR}/man1)
install_gzipped(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_INSTALL_DATADIR}/doc/fortios-provider)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fortios-provider)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FortiOS provider for the query and inventory host, with the vq query command")
# Lines of at most 79 characters: the package's description is shown as it is written.
set(CPACK_PACKAGE_DESCRIPTION "The fortios provider process and the vq command, which compiles queries
and runs them against FortiOS devices. The test programs (llx-run, the test
host and the simulated FortiOS device with its answers) are in
/usr/lib/fortios-provider.")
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
