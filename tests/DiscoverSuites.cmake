# Read by CTest when it starts (tests/CMakeLists.txt names it, for each test program, among the
# folder's TEST_INCLUDE_FILES): asks the program for its tests (--gtest_list_tests) once it is built or
# rebuilt, and adds one CTest test per GoogleTest test suite, "<folder>/<suite>", running that suite's
# tests in one process in an order of their own each run (--gtest_shuffle: a test that leaves state
# the next one depends on fails sooner or later; the output names the seed that reproduces the order,
# for --gtest_random_seed).

# Writes the add_test lines of program's suites into list (when the program is newer than the list),
# then reads them. The suites named in first (folder/suite) get the highest cost: CTest starts them
# before the others.
# This file: a list written by an older one is written again.
set(_brelvox_discover_script "${CMAKE_CURRENT_LIST_FILE}")

function(brelvox_discover_suites program list folder labels workdir first)
  if(NOT EXISTS "${program}")
    # Not built: a test that fails, naming the program.
    add_test("${folder}/NOT_BUILT" "${program}")
    set_tests_properties("${folder}/NOT_BUILT" PROPERTIES LABELS "${labels}")
    return()
  endif()
  if(NOT EXISTS "${list}" OR "${program}" IS_NEWER_THAN "${list}" OR "${_brelvox_discover_script}" IS_NEWER_THAN "${list}")
    # A program that logs while it lists its tests logs in the build folder, as its tests do.
    set(ENV{XDG_STATE_HOME} "${workdir}/state")
    execute_process(COMMAND "${program}" --gtest_list_tests
      WORKING_DIRECTORY "${workdir}" TIMEOUT 60
      OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${program} --gtest_list_tests failed (${status}):\n${output}${errors}")
    endif()
    # "Suite." lines name the suites (a parameterised one as "Prefix/Suite."); the indented lines
    # under them are its tests.
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(content "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        set(name "${folder}/${suite}")
        # Local times in UTC; the process log of the suite and of the programs it runs in the build
        # folder, not in the user's state folder.
        string(APPEND content
          "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==] --gtest_shuffle)\n"
          "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] "
          "ENVIRONMENT [==[TZ=UTC;XDG_STATE_HOME=${workdir}/state]==] WORKING_DIRECTORY [==[${workdir}]==])\n")
      endif()
    endforeach()
    if(content STREQUAL "")
      message(FATAL_ERROR "${program} lists no tests:\n${output}")
    endif()
    file(WRITE "${list}" "${content}")
  endif()
  include("${list}")
  foreach(name IN LISTS first)
    string(FIND "${name}" "${folder}/" at)
    string(REPLACE "${folder}/" "" suite "${name}")
    if(at EQUAL 0 AND NOT suite MATCHES "/")
      set_tests_properties("${name}" PROPERTIES COST 1000000)
    endif()
  endforeach()
endfunction()
