# Builds small source trees, runs the include check on each as the build
# does, and fails unless it refuses exactly the bad ones.
cmake_minimum_required(VERSION 3.20)

function(expect_check name outcome content)
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/serial/link.cpp "${content}\n")
  file(WRITE ${root}/util/status.h "#pragma once\n")
  file(WRITE ${root}/controllers/routes.h "#pragma once\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DDIRS=serial -DALLOWED=util,serial
                          -DSTAMP=${root}/stamp -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(outcome STREQUAL "passes" AND NOT status EQUAL 0)
    message(SEND_ERROR "${name}: a clean tree was refused:\n${out}")
  elseif(outcome STREQUAL "fails" AND status EQUAL 0)
    message(SEND_ERROR "${name}: a bad include was let through:\n${content}")
  endif()
endfunction()

expect_check(allowed passes "#include \"util/status.h\"\n#include <boost/asio.hpp>\n#include <sys/types.h>\n#include \"link.h\"")
expect_check(quoted fails "#include \"controllers/routes.h\"")
expect_check(angled fails "#include <controllers/routes.h>")
expect_check(spaced fails "  #  include<controllers/routes.h>")
expect_check(macro fails "#define ROUTES \"controllers/routes.h\"\n#include ROUTES")
expect_check(parent fails "#include \"../controllers/routes.h\"")

# The rule for tests: any component, but only headers that exist.
set(root ${WORK}/tests_tree)
file(REMOVE_RECURSE ${root})
file(WRITE ${root}/src/serial/link.h "#pragma once\n")
file(WRITE ${root}/src/controllers/routes.h "#pragma once\n")
file(WRITE ${root}/tests/good.cpp "#include \"controllers/routes.h\"\n#include <serial/link.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DDIRS=tests -DCOMPONENTS=serial,controllers
                        -DSEARCH=${root}/src,${root}/tests -DSTAMP=${root}/stamp -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(SEND_ERROR "tests: a clean test tree was refused:\n${out}")
endif()
file(WRITE ${root}/tests/bad.cpp "#include HEADER\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DDIRS=tests -DCOMPONENTS=serial,controllers
                        -DSEARCH=${root}/src,${root}/tests -DSTAMP=${root}/stamp -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(SEND_ERROR "tests: an include by a macro was let through")
endif()
