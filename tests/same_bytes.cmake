# The Windows build against a native one: one set of inputs packed by
# psxpack.exe through the emulator (Wine) and by a psxpack built for this
# machine, with the same SOURCE_DATE_EPOCH, must give the same lines and
# the same EBOOT.PBP byte for byte; then the discs of that container packed
# again from it (GAME.PBP#N), the same way. The titles and the discs'
# folder and file name are not ASCII.
#
#   cmake -DEMULATOR=a|b|c -DPSXPACK=psxpack.exe -DMKSAMPLE=psxpack-mksample.exe
#         -DNATIVE=psxpack -DDRIVE=Z: -DWORK=dir -P same_bytes.cmake
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
set(discs "${WORK}/Disques été")
file(MAKE_DIRECTORY "${discs}" "${WORK}/windows" "${WORK}/native")

execute_process(COMMAND ${EMULATOR} ${MKSAMPLE} "${DRIVE}${WORK}/windows" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "psxpack-mksample failed: ${result}")
endif()
file(RENAME "${WORK}/windows/disc1.bin" "${discs}/ディスク 1.bin")
file(RENAME "${WORK}/windows/disc2.bin" "${discs}/disc 2.bin")
file(COPY "${WORK}/windows/BASE.PBP" DESTINATION "${WORK}/native")

# Packs with both builds, each in its own folder; fails unless both succeed
# with the same lines and the same EBOOT.PBP. Leaves standard error in
# windows_err and native_err, the container's hash in hash and its size in
# size. what names the run in messages.
function(pack_with_both what)
  execute_process(COMMAND ${EMULATOR} ${PSXPACK} ${ARGN} WORKING_DIRECTORY "${WORK}/windows"
                  RESULT_VARIABLE windows_result OUTPUT_VARIABLE windows_out ERROR_VARIABLE windows_err)
  execute_process(COMMAND ${NATIVE} ${ARGN} WORKING_DIRECTORY "${WORK}/native"
                  RESULT_VARIABLE native_result OUTPUT_VARIABLE native_out ERROR_VARIABLE native_err)
  if(NOT windows_result EQUAL 0 OR NOT native_result EQUAL 0)
    message(FATAL_ERROR "${what}: exit status ${windows_result} (Windows), ${native_result} (native)\n"
                        "${windows_out}\n${native_out}")
  endif()
  if(NOT windows_out STREQUAL native_out)
    message(FATAL_ERROR "${what}: the lines differ:\n--- Windows\n${windows_out}--- native\n${native_out}")
  endif()
  file(SHA256 "${WORK}/windows/EBOOT.PBP" windows_hash)
  file(SHA256 "${WORK}/native/EBOOT.PBP" native_hash)
  file(SIZE "${WORK}/windows/EBOOT.PBP" size)
  if(NOT windows_hash STREQUAL native_hash)
    message(FATAL_ERROR "${what}: EBOOT.PBP differs: ${windows_hash} (Windows), ${native_hash} (native)")
  endif()
  message("${what}: EBOOT.PBP of ${size} bytes, SHA-256 ${windows_hash} from both builds")
  set(windows_err "${windows_err}" PARENT_SCOPE)
  set(native_err "${native_err}" PARENT_SCOPE)
endfunction()

set(ENV{SOURCE_DATE_EPOCH} 1700000000)
pack_with_both("the discs" "星の旅人 〜 Édition spéciale" "星の旅人 ディスク1" "Disque 2 — été" SLPS01234 SLPS01234
               SLPS01235 9 1 "../Disques été/ディスク 1.bin" "../Disques été/disc 2.bin")

# Its discs packed again from the container, in the other order.
file(RENAME "${WORK}/windows/EBOOT.PBP" "${discs}/星の旅人.pbp")
pack_with_both("from the container" "星の旅人" "Disque 2" "Disque 1" SLPS01235 SLPS01235 SLPS01234 5 5
               "../Disques été/星の旅人.pbp#2" "../Disques été/星の旅人.pbp#1")

# One disc (psxpack --single), its LibCrypt data beside it in another letter
# case: the same lines, the same key line, the same bytes.
file(RENAME "${WORK}/windows/libcrypt.sbi" "${discs}/ディスク 1.SBI")
pack_with_both("--single" --single "星の旅人 〜 Édition spéciale" SLPS01234 5 "../Disques été/ディスク 1.bin")
string(FIND "${windows_err}" "disc 1: LibCrypt key 0xA371 from ../Disques été/ディスク 1.SBI\n" windows_key)
string(FIND "${native_err}" "disc 1: LibCrypt key 0xA371 from ../Disques été/ディスク 1.SBI\n" native_key)
if(windows_key LESS 0 OR native_key LESS 0)
  message(FATAL_ERROR "--single: no key line\n--- Windows\n${windows_err}--- native\n${native_err}")
endif()
file(REMOVE_RECURSE "${WORK}")
