# Running the Windows build's programs here: through Wine, in a prefix of
# its own inside the build directory, without a display. ctest and the
# test discovery prepend CMAKE_CROSSCOMPILING_EMULATOR to every Windows
# program they start.
#
# The prefix is made once, at configure time (wineboot --init). Wine's
# messages are off (WINEDEBUG=-all), and the Unix side speaks UTF-8, so
# that arguments and file names outside ASCII cross over intact.
find_program(PSXPACK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(PSXPACK_WINESERVER NAMES wineserver PATHS /usr/lib/wine)
if(NOT PSXPACK_WINE OR NOT PSXPACK_WINESERVER)
  message(STATUS "Wine not found: the Windows programs are built but not run (apt-get install wine wine64)")
  return()
endif()

set(PSXPACK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(PSXPACK_WINE_ENV WINEPREFIX=${PSXPACK_WINEPREFIX} WINEDEBUG=-all LC_ALL=C.UTF-8)
if(NOT EXISTS ${PSXPACK_WINEPREFIX}/system.reg)
  message(STATUS "Making the Wine prefix ${PSXPACK_WINEPREFIX}")
  # No Mono or Gecko: nothing here needs them, and they would be fetched.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${PSXPACK_WINE_ENV} WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
            ${PSXPACK_WINE} wineboot --init
    RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${PSXPACK_WINE_ENV} ${PSXPACK_WINESERVER} --wait)
  if(NOT wineboot_result EQUAL 0 OR NOT EXISTS ${PSXPACK_WINEPREFIX}/system.reg)
    message(FATAL_ERROR "wineboot --init failed in ${PSXPACK_WINEPREFIX}")
  endif()
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${PSXPACK_WINE_ENV} ${PSXPACK_WINE})
# Wine sees this machine's files on drive Z:. Paths compiled into the tests
# get the drive, so that they mean the same inside Wine whatever its
# current drive.
set(PSXPACK_TEST_DRIVE "Z:")
