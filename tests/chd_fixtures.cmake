# The CHD images the CHD tests read, made by the host's chdman from the
# discs psxpack-chd-inputs writes, and each one's bin/cue as
# `chdman extractcd` gives it (NAME.x.cue, NAME.x.bin): the oracle that
# packing NAME.chd must match. Without chdman only the inputs are written,
# and the tests that need chdman's files skip.
#
#   cmake -DEMULATOR=a|b -DINPUTS=psxpack-chd-inputs -DCHDMAN=chdman -DDRIVE=Z: -DDIR=dir -P chd_fixtures.cmake
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND ${EMULATOR} ${INPUTS} "${DRIVE}${DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "psxpack-chd-inputs failed: ${result}")
endif()
if(NOT CHDMAN)
  message(STATUS "chdman is not installed: no CHD images made")
  return()
endif()

function(chdman)
  execute_process(COMMAND ${CHDMAN} ${ARGN} WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "chdman ${ARGN}: ${result}\n${out}")
  endif()
endfunction()

# NAME CUE [chdman createcd options]: NAME.chd and its extracted bin/cue.
function(cd name cue)
  chdman(createcd -i ${cue} -o ${name}.chd -f ${ARGN})
  chdman(extractcd -i ${name}.chd -o ${name}.x.cue -ob ${name}.x.bin -f)
endfunction()

cd(data data.cue)
cd(split split.cue -c cdzl)
cd(one one.cue)
cd(gaps gaps.cue -c cdzl)
cd(mode1 mode1.cue -c cdzl)
cd(noise noise.cue)
cd(noise-cdzl noise.cue -c cdzl)
cd(zeros zeros.cue)
cd(datagap datagap.cue)
cd(repeat repeat.cue)
foreach(codec cdlz cdzl cdfl zlib lzma huff flac none)
  cd(one-${codec} one.cue -c ${codec})
endforeach()
# Hunks of 1, 3, 16, 30 (a three-byte length) and 64 frames. (chdman
# 0.251 writes a wrong map CRC for this disc in hunks of 100 frames and
# more, and cannot read those files back.)
foreach(frames 1 3 16 30 64)
  math(EXPR bytes "${frames} * 2448")
  cd(one-hs${frames} one.cue -hs ${bytes})
endforeach()

# Refused ones: a child that needs its parent, a hard disk, a raw CHD,
# discs that start with audio or with a stored pregap.
cd(audio1 audio1.cue)
cd(pregap1 pregap1.cue)
chdman(createcd -i data.cue -o child.chd -op data.chd -f)
chdman(createhd -o hd.chd -s 1048576 -f)
chdman(createraw -i raw.img -o raw.chd -hs 4096 -us 512 -f)
