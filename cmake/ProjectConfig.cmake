# The project's version and its install layout, each written once.
#
# The version is project()'s in the top-level CMakeLists.txt. The version
# block of the Windows modules and `spihost --version` take it from the
# generated header dadazava_config.h (through the interface target
# dadazava_config); the package names take it from PROJECT_VERSION
# (cmake/Install.cmake, scripts/package.sh). The version block's text entries
# have the short form the viewer's plug-ins show: the major number, a dot
# and the minor number in two digits (1.2.0 is "1.02").
#
# The layout below any prefix: spihost in bin/, the module in lib/dadazava/.
# spihost finds the module through the relative path between the two.

if(PROJECT_VERSION_MINOR GREATER 99)
  message(FATAL_ERROR "the minor version ${PROJECT_VERSION_MINOR} does not fit the two digits of the short form")
endif()
if(PROJECT_VERSION_MINOR LESS 10)
  set(DADAZAVA_VERSION_SHORT "${PROJECT_VERSION_MAJOR}.0${PROJECT_VERSION_MINOR}")
else()
  set(DADAZAVA_VERSION_SHORT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
endif()

set(DADAZAVA_INSTALL_BINDIR bin)
set(DADAZAVA_INSTALL_MODULEDIR lib/dadazava)
file(RELATIVE_PATH DADAZAVA_MODULE_FROM_BINDIR /${DADAZAVA_INSTALL_BINDIR}
     /${DADAZAVA_INSTALL_MODULEDIR}/Dadazava.spi)

set(DADAZAVA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/resources/dadazava_config.h.in
               ${DADAZAVA_GENERATED_DIR}/dadazava_config.h @ONLY)

add_library(dadazava_config INTERFACE)
target_include_directories(dadazava_config INTERFACE ${DADAZAVA_GENERATED_DIR})
