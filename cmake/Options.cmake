# The faces that depend on a library beyond zlib take ON, AUTO or OFF: ON
# needs the library and stops the configuration with one line naming its
# Debian package when it is missing; AUTO builds the face when the library
# is there and skips it with one line when it is not; OFF leaves it out.

# dadazava_face_option(NAME DEFAULT DOC): the cache entry of one face.
function(dadazava_face_option name default doc)
  set(${name} ${default} CACHE STRING "${doc}: ON (required), AUTO (when its libraries are there) or OFF")
  set_property(CACHE ${name} PROPERTY STRINGS ON AUTO OFF)
endfunction()

# dadazava_missing(OPTION WHAT LIBRARY PACKAGE): WHAT cannot be built
# without LIBRARY. Under AUTO says so and sets DADAZAVA_SKIPPED in the
# caller (which then leaves WHAT out); otherwise stops the configuration.
function(dadazava_missing option what library package)
  if("${${option}}" STREQUAL "AUTO")
    message(STATUS "${what} is skipped: no ${library} (Debian: ${package})")
    set(DADAZAVA_SKIPPED ON PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${what} needs ${library} (Debian: ${package}); or configure with -D${option}=OFF")
  endif()
endfunction()
