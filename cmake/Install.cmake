# What `cmake --install` puts below its prefix, and the Debian package that
# CPack makes of the same files (scripts/package.sh). Native builds with
# spihost only; the Windows modules ship in the zip that scripts/package.sh
# writes.
#
#   bin/spihost
#   lib/dadazava/Dadazava.spi                  where spihost finds it from bin/
#   share/man/man1/spihost.1.gz                from spihost's --help texts
#   share/doc/dadazava-spihost/copyright       the licence
# and the desktop files (desktop/CMakeLists.txt): the gdk-pixbuf loader in
# gdk-pixbuf's folder of loaders, bin/dadazava-thumbnailer,
# share/mime/packages/dadazava-ebm.xml, share/thumbnailers/ebm.thumbnailer.
if(WIN32 OR NOT TARGET spihost)
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(DADAZAVA_DEB_NAME dadazava-spihost)

# The manual page, written from the built program's help.
set(spihost_manual ${PROJECT_BINARY_DIR}/man/spihost.1)
add_custom_command(
  OUTPUT ${spihost_manual} ${spihost_manual}.gz
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/spihost-man.py
          $<TARGET_FILE:spihost> ${DADAZAVA_MODULE_FROM_BINDIR} ${spihost_manual}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
  DEPENDS spihost ${PROJECT_SOURCE_DIR}/packaging/spihost-man.py
  COMMENT "Writing the manual page spihost.1"
  VERBATIM)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
add_custom_target(spihost_manual ALL DEPENDS ${spihost_manual}.gz)

install(TARGETS spihost RUNTIME DESTINATION ${DADAZAVA_INSTALL_BINDIR})
# dlopen needs no execute bit on the module.
install(TARGETS Dadazava LIBRARY DESTINATION ${DADAZAVA_INSTALL_MODULEDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${spihost_manual}.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/${DADAZAVA_DEB_NAME} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DADAZAVA_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dadazava developers")
set(CPACK_PACKAGE_CONTACT "Dadazava developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Ragnarok Online guild emblems (*.ebm) to PNG")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "spihost loads the emblem import plug-in Dadazava.spi as an image viewer\n"
  "would and converts guild emblems, one by one or whole folder trees, to PNG\n"
  "(with the game's transparent colour if asked) or BMP. `spihost info` shows\n"
  "what the plug-in makes of each file. The package holds spihost and the\n"
  "Linux build of the plug-in, and for the desktop a gdk-pixbuf loader (so\n"
  "GTK image viewers open emblems), the MIME type image/x-ebm and a\n"
  "thumbnailer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the two binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The desktop files' postinst and recommends (desktop/CMakeLists.txt).
if(DADAZAVA_DEB_CONTROL_EXTRA)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${DADAZAVA_DEB_CONTROL_EXTRA})
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ${DADAZAVA_DEB_RECOMMENDS})
endif()
include(CPack)
