# The real Windows module, included by plugin/CMakeLists.txt when WIN32,
# after it has made the MODULE target `Dadazava`.
#
# 32-bit: Dadazava.spi, a PE32 DLL. 64-bit: Dadazava.sph, a PE32+ DLL.
# Both export the six functions of plugin/Dadazava.def under their plain
# names, carry the version block of resources/, and link zlib, libgcc and
# libstdc++ statically, so that the one file imports nothing but
# KERNEL32.dll, USER32.dll and msvcrt.dll.

enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DADAZAVA_MODULE_SUFFIX ".sph")
else()
  set(DADAZAVA_MODULE_SUFFIX ".spi")
endif()
set(DADAZAVA_MODULE_FILE "Dadazava${DADAZAVA_MODULE_SUFFIX}")

# The export list names the library; the 64-bit module gets its own copy.
file(READ ${PROJECT_SOURCE_DIR}/plugin/Dadazava.def dadazava_def)
string(REPLACE "Dadazava.spi" "${DADAZAVA_MODULE_FILE}" dadazava_def "${dadazava_def}")
set(DADAZAVA_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/${DADAZAVA_MODULE_FILE}.def)
file(CONFIGURE OUTPUT ${DADAZAVA_DEF_FILE} CONTENT "${dadazava_def}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/Dadazava.def)

target_sources(Dadazava PRIVATE ${PROJECT_SOURCE_DIR}/resources/Dadazava.rc)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/Dadazava.rc PROPERTIES
    COMPILE_DEFINITIONS DADAZAVA_MODULE_SPH)
endif()

set_target_properties(Dadazava PROPERTIES SUFFIX "${DADAZAVA_MODULE_SUFFIX}")
target_link_options(Dadazava PRIVATE
  ${DADAZAVA_DEF_FILE}
  -static
  -static-libgcc
  -static-libstdc++
  # The file users install carries no symbols or debug sections.
  -s
  # The .def file names the exports; nothing else is exported.
  "LINKER:--exclude-all-symbols")
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  # stdcall functions are GetPicture@28 in the objects; the .def file's
  # plain names resolve to them, and the exports carry no decoration.
  target_link_options(Dadazava PRIVATE "LINKER:--enable-stdcall-fixup" "LINKER:--kill-at")
endif()
set_property(TARGET Dadazava APPEND PROPERTY LINK_DEPENDS ${DADAZAVA_DEF_FILE})
