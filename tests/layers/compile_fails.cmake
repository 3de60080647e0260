# Compiles SOURCE with the include directories INCLUDES ("|" between them)
# and succeeds only when the compiler stops because HEADER is not found:
# a header above a library, outside its ties, is not on its include path.
#   cmake -DCXX=... -DINCLUDES=... -DSOURCE=... -DHEADER=... -P compile_fails.cmake
string(REPLACE "|" ";" dirs "${INCLUDES}")
if(NOT dirs)
  message(FATAL_ERROR "no include directories given")
endif()
set(flags)
foreach(d ${dirs})
  list(APPEND flags "-I${d}")
endforeach()
execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${SOURCE}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled: ${HEADER} is on the include path")
endif()
string(REGEX MATCHALL "[^\n]*error:[^\n]*" errors "${err}")
list(LENGTH errors n)
if(NOT n EQUAL 1 OR NOT errors MATCHES "${HEADER}: No such file or directory")
  message(FATAL_ERROR "${SOURCE} failed otherwise than on ${HEADER}:\n${err}")
endif()
message(STATUS "${HEADER} is out of reach, as it must be")
