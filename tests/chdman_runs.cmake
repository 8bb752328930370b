# Records the chdman runs of a build's tests for the Windows build's tests
# to replay (support/chdman.h): runs the tests of the build for this
# machine in NATIVE_BUILD that run chdman (by name: those with "Chdman"
# in it) with PSXPACK_CHDMAN_RECORD set to RUNS, emptied first.
file(REMOVE_RECURSE ${RUNS})
file(MAKE_DIRECTORY ${RUNS})
execute_process(COMMAND ${CMAKE_COMMAND} -E env PSXPACK_CHDMAN_RECORD=${RUNS}
                        ${CMAKE_CTEST_COMMAND} --test-dir ${NATIVE_BUILD} -R Chdman -j8 --output-on-failure
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the suite of ${NATIVE_BUILD} failed while its chdman runs were recorded")
endif()
