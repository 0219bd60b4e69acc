# What `cmake --install` puts below its prefix, and the Debian packages that
# CPack makes of the same files, one for each install component
# (scripts/package.sh). Native builds with spihost only; the Windows modules
# ship in the zip that scripts/package.sh writes.
#
#   component spihost -> dadazava-spihost, for servers and scripts:
#     bin/spihost
#     lib/dadazava/Dadazava.spi                where spihost finds it from bin/
#     share/man/man1/spihost.1.gz              from spihost's --help texts
#   component mime -> dadazava-mime (desktop/CMakeLists.txt):
#     share/mime/packages/dadazava-ebm.xml
#   component pixbuf -> dadazava-gdk-pixbuf, for GTK desktops (desktop/CMakeLists.txt):
#     the loader in gdk-pixbuf's folder of loaders, bin/dadazava-thumbnailer,
#     share/man/man1/dadazava-thumbnailer.1.gz, share/thumbnailers/ebm.thumbnailer,
#     bin/dadazava-view, share/man/man1/dadazava-view.1.gz,
#     share/applications/dadazava-view.desktop and dadazava-view.VIEWER.desktop (Open With)
#   component qt -> dadazava-qt-imageformat, for KDE and Qt programs: the Qt
#     image plug-in (desktop/qt/), once its install rules name the component
# and in each package share/doc/PACKAGE/copyright and changelog.gz.
#
# A component with no install rule makes no package; an install rule in any
# other component stops the configuration.
if(WIN32 OR NOT TARGET spihost)
  return()
endif()

find_package(Python3 QUIET COMPONENTS Interpreter)
find_program(GZIP_PROGRAM gzip REQUIRED)

# Who answers for the packages: the Maintainer field and the changelog's
# trailer (packaging/changelog).
set(DADAZAVA_MAINTAINER "Dadazava developers <dadazava@example.org>" CACHE STRING
    "The Debian packages' Maintainer, a name and an address")

# Each component and its package.
set(DADAZAVA_COMPONENTS spihost mime pixbuf qt qt6)
set(DADAZAVA_PACKAGE_spihost dadazava-spihost)
set(DADAZAVA_PACKAGE_mime dadazava-mime)
set(DADAZAVA_PACKAGE_pixbuf dadazava-gdk-pixbuf)
set(DADAZAVA_PACKAGE_qt dadazava-qt-imageformat)
set(DADAZAVA_PACKAGE_qt6 dadazava-qt6-imageformat)

# The manual page, written from the built program's help by Python; without
# Python spihost is built and installed without it.
set(spihost_manual ${PROJECT_BINARY_DIR}/man/spihost.1)
if(Python3_Interpreter_FOUND)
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
else()
  message(STATUS "spihost's manual page is skipped: it is written with Python 3 (Debian: python3)")
endif()

# The changelog every package carries, compressed without a name or a time.
set(package_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${package_changelog} COPYONLY)
add_custom_command(
  OUTPUT ${package_changelog}.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${package_changelog}
  DEPENDS ${package_changelog}
  COMMENT "Compressing the packages' changelog"
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${package_changelog}.gz)

install(TARGETS spihost RUNTIME DESTINATION ${DADAZAVA_INSTALL_BINDIR} COMPONENT spihost)
# dlopen needs no execute bit on the module.
install(TARGETS Dadazava LIBRARY DESTINATION ${DADAZAVA_INSTALL_MODULEDIR} COMPONENT spihost
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(TARGET spihost_manual)
  install(FILES ${spihost_manual}.gz DESTINATION share/man/man1 COMPONENT spihost)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dadazava)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dadazava developers")
set(CPACK_PACKAGE_CONTACT "${DADAZAVA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DADAZAVA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
foreach(component IN LISTS DADAZAVA_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${DADAZAVA_PACKAGE_${component}})
endforeach()

# dadazava-spihost. Its Depends is worked out from its two binaries
# (cmake/CPackProject.cmake.in) rather than by CPack's scan of the package,
# which would add ldconfig calls for the module in lib/dadazava/, a folder
# off the library path that no library is looked up in.
set(CPACK_DEBIAN_SPIHOST_PACKAGE_SHLIBDEPS OFF)
string(CONCAT CPACK_DEBIAN_SPIHOST_DESCRIPTION
  "convert Ragnarok Online guild emblems (*.ebm) to PNG\n"
  "spihost loads the emblem import plug-in Dadazava.spi as an image viewer\n"
  "would and converts guild emblems, one by one or whole folder trees, to PNG\n"
  "(with the game's transparent colour if asked) or BMP. `spihost info` shows\n"
  "what the plug-in makes of each file. The package holds spihost and the\n"
  "Linux build of the plug-in, and needs no graphical library.")

# dadazava-mime: the MIME type alone, for the gdk-pixbuf and the Qt packages.
set(CPACK_DEBIAN_MIME_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_MIME_PACKAGE_SHLIBDEPS OFF)
string(CONCAT CPACK_DEBIAN_MIME_DESCRIPTION
  "MIME type image/x-ebm for Ragnarok Online guild emblems\n"
  "The shared-mime-info definition of guild emblems: files named *.ebm, and\n"
  "data that start with the bytes 78 9C where no other type claims them. The\n"
  "desktop packages of Dadazava (the gdk-pixbuf loader, the Qt image plug-in)\n"
  "depend on it.")

# dadazava-gdk-pixbuf: Depends from its binaries, and the MIME type.
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS "${DADAZAVA_PACKAGE_mime} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SUGGESTS "eog | gthumb")
string(CONCAT CPACK_DEBIAN_PIXBUF_DESCRIPTION
  "guild emblem (*.ebm) support for GTK image viewers and file managers\n"
  "A gdk-pixbuf loader for Ragnarok Online guild emblems, built from the code\n"
  "of the emblem import plug-in Dadazava.spi, so that image viewers, file\n"
  "choosers and file managers that read pictures through gdk-pixbuf show\n"
  "emblems; a thumbnailer that enlarges an emblem by whole factors, each\n"
  "pixel a square; and dadazava-view with its desktop entry, so that a\n"
  "double-click opens an emblem in the desktop's image viewer.")

# dadazava-qt-imageformat: Depends from its binaries, and the MIME type.
set(CPACK_DEBIAN_QT_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_QT_PACKAGE_DEPENDS "${DADAZAVA_PACKAGE_mime} (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_QT_DESCRIPTION
  "guild emblem (*.ebm) support for Qt image readers\n"
  "A Qt image-format plug-in for Ragnarok Online guild emblems, built from\n"
  "the code of the emblem import plug-in Dadazava.spi, so that KDE's viewers\n"
  "and file managers, and every program that reads pictures through Qt, show\n"
  "emblems.")

# dadazava-qt6-imageformat: the same plug-in for Qt 6 programs.
set(CPACK_DEBIAN_QT6_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_QT6_PACKAGE_DEPENDS "${DADAZAVA_PACKAGE_mime} (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_QT6_DESCRIPTION
  "guild emblem (*.ebm) support for Qt 6 image readers\n"
  "A Qt 6 image-format plug-in for Ragnarok Online guild emblems, built from\n"
  "the code of the emblem import plug-in Dadazava.spi, so that every program\n"
  "that reads pictures through Qt 6 shows emblems.")

# Read by cpack: spihost's Depends.
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake.in
               ${PROJECT_BINARY_DIR}/CPackProject.cmake.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProject.cmake
     INPUT ${PROJECT_BINARY_DIR}/CPackProject.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)

# Once every folder has added its install rules (the Qt plug-in's included,
# wherever it is added): the packages of the components that have files,
# each with its copyright and changelog, then CPack's configuration.
macro(dadazava_packages)
  get_cmake_property(dadazava_used_components COMPONENTS)
  set(CPACK_COMPONENTS_ALL)
  foreach(component IN LISTS dadazava_used_components)
    if(NOT component IN_LIST DADAZAVA_COMPONENTS)
      message(FATAL_ERROR "an install rule names the component '${component}', which makes no package: "
                          "give it one of ${DADAZAVA_COMPONENTS} (cmake/Install.cmake)")
    endif()
  endforeach()
  foreach(component IN LISTS DADAZAVA_COMPONENTS)
    if(component IN_LIST dadazava_used_components)
      list(APPEND CPACK_COMPONENTS_ALL ${component})
      install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/${DADAZAVA_PACKAGE_${component}}
              RENAME copyright COMPONENT ${component})
      install(FILES ${package_changelog}.gz DESTINATION share/doc/${DADAZAVA_PACKAGE_${component}}
              COMPONENT ${component})
    endif()
  endforeach()
  include(CPack)
endmacro()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL dadazava_packages)
