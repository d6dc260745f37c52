# Registration of tests. Every test runs in the private device sandbox, whose
# fresh /tmp and overlays on /root, /var, /opt, ... hide a checkout that lies
# there unless the sandbox is told about it: it exposes the program's folder,
# the working folder and the folders named by KEST_SOURCE_DIR and
# KEST_BUILD_DIR. So every test gets both variables, from here alone; the
# test "tests_carry_their_folders" (tests/sandbox) fails on one that does not.

# kest_test_folder_properties(<var>)
# Sets <var> to the test properties that carry the two folders. One variable
# per property: gtest_discover_tests would split a ';' list inside a value
# into separate property arguments.
function(kest_test_folder_properties var)
  set(${var}
      ENVIRONMENT "KEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "KEST_BUILD_DIR=set:${PROJECT_BINARY_DIR}"
      PARENT_SCOPE)
endfunction()

# kest_add_test(<name> COMMAND <command> [<arg>...] [TIMEOUT <seconds>]
#               [LABELS <label>...] [COST <cost>])
# add_test for a test that is not a gtest program: run in the folder of the
# CMakeLists.txt that registers it, with both folders in its environment.
function(kest_add_test name)
  cmake_parse_arguments(KT "" "TIMEOUT;COST" "COMMAND;LABELS" ${ARGN})
  if(NOT KT_COMMAND)
    message(FATAL_ERROR "kest_add_test(${name}): COMMAND is missing")
  endif()
  if(KT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kest_add_test(${name}): unknown arguments ${KT_UNPARSED_ARGUMENTS}")
  endif()
  add_test(NAME ${name} COMMAND ${KT_COMMAND} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  kest_test_folder_properties(folders)
  set_tests_properties(${name} PROPERTIES ${folders})
  if(KT_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${KT_TIMEOUT})
  endif()
  if(KT_COST)
    set_tests_properties(${name} PROPERTIES COST ${KT_COST})
  endif()
  if(KT_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${KT_LABELS}")
  endif()
endfunction()
