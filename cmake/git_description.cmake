# Writes OUTPUT, a header that defines CORVANE_GIT_DESCRIPTION as `git describe` of SOURCE ("unknown"
# outside a git checkout). Run at every build; the file changes only when the description does,
# so nothing rebuilds for nothing.
execute_process(COMMAND git -C ${SOURCE} describe --tags --always --dirty
                OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR description STREQUAL "")
  set(description unknown)
endif()
file(CONFIGURE OUTPUT ${OUTPUT}
     CONTENT "#pragma once\n#define CORVANE_GIT_DESCRIPTION \"${description}\"\n" @ONLY)
