# Runs fptool's commands on scratch files: cmake -DFPTOOL=... -DWORK=... -P
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(expect_run expected_result)
  execute_process(COMMAND "${FPTOOL}" ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected_result STREQUAL "0" AND NOT result EQUAL 0)
    message(FATAL_ERROR "fptool ${ARGN} failed (${result}): ${err}")
  elseif(expected_result STREQUAL "fail" AND result EQUAL 0)
    message(FATAL_ERROR "fptool ${ARGN} succeeded but should have failed: ${out}")
  endif()
  set(last_out "${out}" PARENT_SCOPE)
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

# A module without a self record: refused, with a reason, byte for byte kept.
file(WRITE "${WORK}/module.dll" "MZ but no program, no resources, no self record")
file(COPY_FILE "${WORK}/module.dll" "${WORK}/original.dll")
expect_run(fail stamp "${WORK}/module.dll")
if(NOT last_err MATCHES "RESOURCE.dll")
  message(FATAL_ERROR "the refusal does not say what is missing: ${last_err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/module.dll" "${WORK}/original.dll"
                RESULT_VARIABLE differs)
if(differs OR EXISTS "${WORK}/module.dll.fptool-tmp")
  message(FATAL_ERROR "a refused stamp changed the module or left a temporary file")
endif()
expect_run(fail check "${WORK}/module.dll")

# Pad to a size and pair, then record reads that pair back; a pair the
# room cannot reach is refused and changes nothing.
file(WRITE "${WORK}/game.exe" "a small game of at most 1700 bytes")
file(COPY_FILE "${WORK}/game.exe" "${WORK}/original.exe")
expect_run(fail pad "${WORK}/game.exe" 1700 027e8a16 d49f3f5a)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/game.exe" "${WORK}/original.exe"
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "a refused pad changed the file")
endif()
expect_run(0 pad "${WORK}/game.exe" 1700 0001a420 1E279CE7)
expect_run(0 record "${WORK}/game.exe")
file(SIZE "${WORK}/game.exe" size)
if(NOT size EQUAL 1700 OR NOT last_out STREQUAL "0001a4201e279ce7\n")
  message(FATAL_ERROR "after pad: ${size} bytes, record ${last_out}")
endif()

# Deltas as the build makes them (tools/make_delta.sh): the layout follows
# the sizes alone, so sparse files stand for large ones.
foreach(case IN ITEMS "201326592 50331648 whole" "50331648 201326592 whole" "201326592 50331649 segmented"
                      "201326593 1 segmented" "1 4294967295 segmented")
  separate_arguments(case)
  list(GET case 0 earlier_size)
  list(GET case 1 new_size)
  list(GET case 2 expected)
  file(REMOVE "${WORK}/sparse_earlier" "${WORK}/sparse_new")
  execute_process(COMMAND truncate -s ${earlier_size} "${WORK}/sparse_earlier")
  execute_process(COMMAND truncate -s ${new_size} "${WORK}/sparse_new")
  expect_run(0 layout "${WORK}/sparse_earlier" "${WORK}/sparse_new")
  if(NOT last_out STREQUAL "${expected}\n")
    message(FATAL_ERROR "layout of ${new_size} bytes against ${earlier_size}: ${last_out}, not ${expected}")
  endif()
endforeach()
execute_process(COMMAND truncate -s 4294967296 "${WORK}/sparse_new")
expect_run(fail layout "${WORK}/sparse_earlier" "${WORK}/sparse_new")
file(REMOVE "${WORK}/sparse_earlier" "${WORK}/sparse_new")

# A segmented delta: the same bytes on one thread and on two, its report,
# and its kind in the table of hashes read from its header.
string(RANDOM LENGTH 600000 RANDOM_SEED 1 part_a)
string(RANDOM LENGTH 700000 RANDOM_SEED 2 part_b)
string(RANDOM LENGTH 300000 RANDOM_SEED 3 part_c)
file(WRITE "${WORK}/earlier.bin" "${part_a}${part_b}${part_c}")
file(WRITE "${WORK}/new.bin" "a new table${part_c}${part_a}inserted${part_b}")
expect_run(0 segments "${WORK}/earlier.bin" "${WORK}/new.bin" "${WORK}/one.delta" --jobs 1 --report "${WORK}/one.report"
           --segment-max 1 --window-max 4)
expect_run(0 segments "${WORK}/earlier.bin" "${WORK}/new.bin" "${WORK}/two.delta" --jobs 2 --segment-max 1
           --window-max 4)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/one.delta" "${WORK}/two.delta"
                RESULT_VARIABLE differs)
file(READ "${WORK}/one.delta" magic LIMIT 4 HEX)
file(SIZE "${WORK}/one.delta" delta_size)
if(differs OR NOT magic STREQUAL "55504453" OR delta_size GREATER 2000)
  message(FATAL_ERROR "segments: ${delta_size} bytes starting ${magic}, the same on two threads: ${differs}")
endif()
file(READ "${WORK}/one.report" report)
if(NOT report MATCHES "^layout segmented\nbytes ${delta_size}\n" OR NOT report MATCHES "\nsegments 2\n"
   OR NOT report MATCHES "\nsegment new 0\\+[0-9]+ window 0\\+[0-9]+ frame [0-9]+ cpu [0-9.]+\nsegment new ")
  message(FATAL_ERROR "the report does not say what was made:\n${report}")
endif()
expect_run(fail segments "${WORK}/earlier.bin" "${WORK}/new.bin" "${WORK}/bad.delta" --segment-max 65)
expect_run(fail segments "${WORK}/earlier.bin" "${WORK}/new.bin" "${WORK}/bad.delta" --jobs 0)

find_program(ZSTD_PROGRAM zstd REQUIRED)
execute_process(COMMAND bash "${SOURCE}/tools/make_delta.sh" "${FPTOOL}" "${ZSTD_PROGRAM}" 19 "${WORK}/earlier.bin"
                        "${WORK}/new.bin" "${WORK}/whole.delta" RESULT_VARIABLE result ERROR_VARIABLE err)
file(READ "${WORK}/whole.delta" magic LIMIT 4 HEX)
file(READ "${WORK}/whole.delta.report" report)
if(NOT result EQUAL 0 OR NOT magic STREQUAL "55504444" OR NOT report MATCHES "^layout whole\nbytes [0-9]+\nseconds [0-9.]+\n")
  message(FATAL_ERROR "make_delta.sh of a small pair (${result}, ${err}): ${magic}\n${report}")
endif()

# Kind 4 for a segmented delta, 3 for a whole one, whichever the build named.
foreach(case IN ITEMS "delta one.delta 04000000" "segmented one.delta 04000000" "delta whole.delta 03000000")
  separate_arguments(case)
  list(GET case 0 kind)
  list(GET case 1 delta)
  list(GET case 2 recorded)
  expect_run(0 hashes "${WORK}/table" ${kind} "NEW.BIN$1" "${WORK}/${delta}" "${WORK}/new.bin")
  file(READ "${WORK}/table" table HEX)
  string(SUBSTRING "${table}" 32 8 kind_bytes)
  if(NOT kind_bytes STREQUAL recorded)
    message(FATAL_ERROR "hashes ${kind} ${delta} recorded kind ${kind_bytes}, not ${recorded}")
  endif()
endforeach()
expect_run(fail hashes "${WORK}/table" segmented "NEW.BIN$1" "${WORK}/whole.delta" "${WORK}/new.bin")
expect_run(fail hashes "${WORK}/table" delta "NEW.BIN$1" "${WORK}/new.bin" "${WORK}/new.bin")
