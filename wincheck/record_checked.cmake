# Writes OUT: the SHA-256 of MODULE and its name, in the form sha256sum
# prints. Run by the test wincheck.passed only after the module's checks
# passed, so that scripts/package.sh ships exactly the file they checked.
#   cmake -DMODULE=... -DOUT=... -P record_checked.cmake
file(SHA256 ${MODULE} hash)
get_filename_component(name ${MODULE} NAME)
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT} "${hash}  ${name}\n")
message(STATUS "${name} passed its checks: ${hash}")
