# Writes the commit this build is made from into OUT, a C++ source, at
# every build, and touches OUT only when the commit changed (so only one
# file recompiles, and only then). The commit is the checkout's own when
# GIVEN is the release's default and SOURCE_DIR is the top of a git checkout
# (sources unpacked inside some other checkout are not that checkout's); GIVEN
# as it is otherwise (a value set for the build, or sources without git).
#   cmake -DSOURCE_DIR=... -DGIVEN=... -DDEFAULT=... -DOUT=... -P revision.cmake
set(revision "${GIVEN}")
if(GIVEN STREQUAL DEFAULT)
  find_program(git_program git)
  if(git_program AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
      RESULT_VARIABLE status OUTPUT_VARIABLE head ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      set(revision "${head}")
    endif()
  endif()
endif()
string(REPLACE "\\" "\\\\" revision "${revision}")
string(REPLACE "\"" "\\\"" revision "${revision}")
set(text "// Written by revision.cmake at build time.\nnamespace quorl::desktop::internal::version {\nconst char* BuildRevision() { return \"${revision}\"; }\n}\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
