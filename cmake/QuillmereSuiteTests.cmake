# Read by ctest before a run (through each test program's include file, see
# quillmere_add_suite_tests in tests/CMakeLists.txt): lists the program's tests
# and writes one ctest test for each of its suites, which runs that suite's
# tests in one process.
#
# A process of a test program costs more than most of its tests under the
# sanitizers (loading and relocating Qt, GDAL and the sanitizer runtimes, and
# the leak check at exit: over half a second of processor time, nearly two on
# the display). One process per test made that start-up alone about a third
# of the suite's time on a two-core machine; a suite's tests were written to
# run together, as they do when a program is run by hand.
function(quillmere_write_suite_tests executable working_dir labels timeout ctest_file)
  execute_process(COMMAND "${executable}" --gtest_list_tests
    WORKING_DIRECTORY "${working_dir}"
    TIMEOUT 120
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${executable} failed (${result}):\n${output}")
  endif()
  # The parameters gtest prints after a test ("# GetParam() = ...") may hold
  # any text, brackets and semicolons included; only the names are needed.
  string(REGEX REPLACE "[ ]+#[^\n]*" "" output "${output}")
  string(REGEX REPLACE "[][;\\\\]" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("enabled_${suite}" FALSE)
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
        set("enabled_${suite}" TRUE)
      endif()
    endif()
  endforeach()
  set(text "")
  foreach(suite IN LISTS suites)
    string(APPEND text
      "add_test([==[${suite}]==] [==[${executable}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]"
      " LABELS [==[${labels}]==] TIMEOUT ${timeout})\n")
    # A suite of only disabled tests is listed as gtest lists it, and skipped.
    if(NOT enabled_${suite})
      string(APPEND text "set_tests_properties([==[${suite}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
  file(WRITE "${ctest_file}" "${text}")
endfunction()
