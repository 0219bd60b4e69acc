# The part of a Windows DLL's checks that every DLL of the project shares,
# for the check scripts run with cmake -P: `objdump -p` of MODULE into
# `dump`, and into `errors` what is wrong with its header (its file format
# and optional header not FORMAT and MAGIC, not marked as a DLL, an export
# directory that names another file), and its lines into `lines`. Needs
# OBJDUMP, MODULE, FORMAT, MAGIC.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()
set(errors)
string(REGEX MATCH "file format ([^ \n]+)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL FORMAT)
  list(APPEND errors "file format ${CMAKE_MATCH_1}, expected ${FORMAT}")
endif()
string(REGEX MATCH "Magic[ \t]+[0-9a-fA-F]+[ \t]+\\(([^)]+)\\)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL MAGIC)
  list(APPEND errors "optional header ${CMAKE_MATCH_1}, expected ${MAGIC}")
endif()
if(NOT dump MATCHES "\n[ \t]+DLL\n")
  list(APPEND errors "not marked as a DLL")
endif()
# The export directory names the module file itself.
get_filename_component(module_file "${MODULE}" NAME)
string(REGEX MATCH "\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL module_file)
  list(APPEND errors "export directory names '${CMAKE_MATCH_1}', expected '${module_file}'")
endif()
# The dump's lines, for the checks of exports and imports that follow.
string(REGEX MATCHALL "[^\n]+" lines "${dump}")
