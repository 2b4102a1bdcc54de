# Installation layout, the Debian package, and the tests that check them.
#
# `cmake --install BUILD` installs (bin/netsift comes from src/cli):
#   share/man/man1/netsift.1
#   share/bash-completion/completions/netsift
#   share/zsh/site-functions/_netsift
#   share/fish/vendor_completions.d/netsift.fish
#   share/doc/netsift/README.md, LICENSE
#
# `cpack -G DEB` builds netsift_VERSION-REVISION_ARCH.deb from the same rules,
# with what Debian wants instead of the plain files: a gzipped manual page,
# share/doc/netsift/copyright (machine-readable, in place of LICENSE) and
# changelog.Debian.gz, and the zsh completion in share/zsh/vendor-completions,
# the directory Debian's zsh searches. Those files belong to the component
# "deb", which a plain install leaves out.

include(GNUInstallDirs)

set(NETSIFT_MAINTAINER "netsift developers <dev@netsift.invalid>")
set(NETSIFT_DEB_REVISION 1)
set(NETSIFT_DEB_VERSION "${PROJECT_VERSION}-${NETSIFT_DEB_REVISION}")
set(_netsiftDebDir "${PROJECT_BINARY_DIR}/deb")

# The manual page, with the version filled in.
configure_file(docs/netsift.1.in "${PROJECT_BINARY_DIR}/netsift.1" @ONLY)

# The Debian copyright file takes its license text from LICENSE: the
# paragraphs from "Permission" on, indented by one space, blank lines as " .".
file(READ LICENSE _netsiftLicense)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
string(FIND "${_netsiftLicense}" "Permission" _netsiftLicenseStart)
string(SUBSTRING "${_netsiftLicense}" ${_netsiftLicenseStart} -1 _netsiftLicense)
string(STRIP "${_netsiftLicense}" _netsiftLicense)
string(REGEX REPLACE "\n\n" "\n.\n" _netsiftLicense "${_netsiftLicense}")
string(REGEX REPLACE "\n" "\n " NETSIFT_LICENSE_TEXT " ${_netsiftLicense}")
configure_file(packaging/copyright.in "${_netsiftDebDir}/copyright" @ONLY)
configure_file(packaging/changelog.Debian.in "${_netsiftDebDir}/changelog.Debian" @ONLY)

# Plain install.
install(FILES "${PROJECT_BINARY_DIR}/netsift.1"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
install(FILES completions/netsift.bash RENAME netsift
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT completions)
install(FILES completions/netsift.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT completions)
install(FILES completions/_netsift
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT zsh)
install(FILES README.md OPTIONAL DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# Package-only files.
find_program(NETSIFT_GZIP gzip)
if(NETSIFT_GZIP)
  set(_netsiftGzipped "")
  foreach(_netsiftPlain "${PROJECT_BINARY_DIR}/netsift.1" "${_netsiftDebDir}/changelog.Debian")
    get_filename_component(_netsiftName "${_netsiftPlain}" NAME)
    set(_netsiftOut "${_netsiftDebDir}/${_netsiftName}.gz")
    add_custom_command(
      OUTPUT "${_netsiftOut}"
      COMMAND ${CMAKE_COMMAND} -DGZIP=${NETSIFT_GZIP} -DINPUT=${_netsiftPlain}
              -DOUTPUT=${_netsiftOut} -P ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake
      DEPENDS "${_netsiftPlain}" "${PROJECT_SOURCE_DIR}/packaging/gzip.cmake"
      COMMENT "Compressing ${_netsiftName} for the package"
      VERBATIM)
    list(APPEND _netsiftGzipped "${_netsiftOut}")
  endforeach()
  add_custom_target(netsift_deb_files ALL DEPENDS ${_netsiftGzipped})

  install(FILES "${_netsiftDebDir}/netsift.1.gz"
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES completions/_netsift
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES "${_netsiftDebDir}/copyright" "${_netsiftDebDir}/changelog.Debian.gz"
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
else()
  message(STATUS "gzip not found: the Debian package cannot be built")
endif()

# The Debian package: one package from the components below. "Unspecified"
# holds bin/netsift, installed without a component name.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME netsift)
set(CPACK_PACKAGE_VENDOR "The netsift developers")
set(CPACK_PACKAGE_CONTACT "${NETSIFT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract IPv4 or MAC addresses from text, probe and resolve them")
set(CPACK_PACKAGE_DESCRIPTION
    "netsift is a filter that reads text from files or standard input and\n"
    "prints every IPv4 address in it, or every MAC address, one per line.\n"
    "It can sort the list, drop repeated addresses, keep only the addresses\n"
    "that answer one ping (or arping), and show beside each address the host\n"
    "name from a reverse lookup with host, or the answer of arping.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Left out: man, zsh and license, whose files "deb" holds in Debian's form.
set(CPACK_COMPONENTS_ALL Unspecified completions doc deb)

set(CPACK_DEBIAN_PACKAGE_NAME netsift)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NETSIFT_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NETSIFT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iputils-ping, bind9-host")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS arping)

include(CPack)

if(NETSIFT_TESTS)
  set(_netsiftTests "${PROJECT_SOURCE_DIR}/tests/packaging")
  add_test(NAME manpage_lint
           COMMAND bash ${_netsiftTests}/manpage_lint.sh ${PROJECT_BINARY_DIR}/netsift.1)
  set(_netsiftPackagingTests manpage_lint)
  foreach(_netsiftShell bash zsh fish)
    add_test(NAME completion_syntax_${_netsiftShell}
             COMMAND bash ${_netsiftTests}/completion_syntax.sh ${_netsiftShell} ${PROJECT_SOURCE_DIR})
    add_test(NAME completion_${_netsiftShell}
             COMMAND bash ${_netsiftTests}/completion_test.sh ${_netsiftShell} ${PROJECT_SOURCE_DIR})
    list(APPEND _netsiftPackagingTests completion_syntax_${_netsiftShell} completion_${_netsiftShell})
  endforeach()
  add_test(NAME install_layout
           COMMAND bash ${_netsiftTests}/check_install.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   $<TARGET_FILE:netsift>)
  list(APPEND _netsiftPackagingTests install_layout)
  set_tests_properties(${_netsiftPackagingTests} PROPERTIES
                       LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
