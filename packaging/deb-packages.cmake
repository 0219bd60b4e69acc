# The Debian packages that cpack makes from a build's CPackConfig.cmake, one
# line each on standard output: COMPONENT PACKAGE ARCHITECTURE ("all", or
# "native" for the build machine's). scripts/package.sh and
# scripts/check-packages.sh read it, so that a component with no files (the
# Qt plug-in's before it is built) is expected to make no package.
#
#   cmake -DCPACK_CONFIG=build/dev/CPackConfig.cmake -P packaging/deb-packages.cmake
if(NOT CPACK_CONFIG OR NOT EXISTS "${CPACK_CONFIG}")
  message(FATAL_ERROR "no CPackConfig.cmake: pass -DCPACK_CONFIG=BUILD_DIR/CPackConfig.cmake")
endif()
include("${CPACK_CONFIG}")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  set(architecture "${CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE}")
  if(NOT architecture)
    set(architecture native)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
                  "${component} ${CPACK_DEBIAN_${upper}_PACKAGE_NAME} ${architecture}")
endforeach()
