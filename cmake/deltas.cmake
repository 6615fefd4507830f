# The deltas of an update build: for each earlier version the description
# names (FileNEarlierM, tools/update_deltas.py), behind a header that
# identifies the version, either one zstd frame made with the build machine's
# zstd against that version, at fixed parameters and on one thread so that
# two builds give the same bytes (fptool delta), or, when the run could not
# hold both files at once, segments each made against a window of it
# (fptool segments); tools/make_delta.sh chooses by the files' sizes as they
# are when the delta is made. Each becomes the payload resource
# "<NAME>$<M>" (unquoted: the resource compiler would join a quoted name to
# the file name before it).
#
#   updater_deltas(DIR GENERATED_DIR RC_VAR FILES_VAR HASHED_VAR)
# appends the deltas' resource lines to RC_VAR, their files to FILES_VAR and
# their `fptool hashes` items to HASHED_VAR.
#   updater_carries_whole(ENTRY RESULT_VAR)
# sets RESULT_VAR to whether the payload file ENTRY travels whole.
find_program(ZSTD_ENCODER zstd)
set(UPDATE_DELTA_LEVEL 19)

function(updater_carries_whole entry result)
  set(whole TRUE)
  if(NOT UPDATE_WHOLE_FILES)
    list(LENGTH UPDATE_DELTAS count)
    set(i 0)
    while(i LESS count)
      list(GET UPDATE_DELTAS ${i} delta_entry)
      if(delta_entry STREQUAL entry)
        set(whole FALSE)
      endif()
      math(EXPR i "${i} + 3")
    endwhile()
  endif()
  set(${result} ${whole} PARENT_SCOPE)
endfunction()

function(updater_deltas dir generated rc_var files_var hashed_var)
  set(rc "${${rc_var}}")
  set(files "${${files_var}}")
  set(hashed "${${hashed_var}}")
  list(LENGTH UPDATE_DELTAS count)
  if(count GREATER 0 AND NOT ZSTD_ENCODER)
    message(FATAL_ERROR "The description names earlier versions, but the zstd program that makes deltas is missing (tools/setup.sh installs it)")
  endif()
  set(i 0)
  while(i LESS count)
    list(SUBLIST UPDATE_DELTAS ${i} 3 triple)
    list(GET triple 0 entry)
    list(GET triple 1 number)
    list(GET triple 2 earlier)
    get_filename_component(resource "${entry}" NAME)
    string(TOUPPER "${resource}" resource)
    set(out "${generated}/deltas/${resource}.delta${number}")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/deltas"
      COMMAND bash "${PROJECT_SOURCE_DIR}/tools/make_delta.sh" "${FPTOOL}" "${ZSTD_ENCODER}" ${UPDATE_DELTA_LEVEL}
              "${earlier}" "${dir}/${entry}" "${out}"
      BYPRODUCTS "${out}.report"
      DEPENDS "${earlier}" "${dir}/${entry}" "${FPTOOL}" "${PROJECT_SOURCE_DIR}/tools/make_delta.sh"
      COMMENT "Delta of ${entry} against ${earlier}"
      VERBATIM)
    string(APPEND rc "${resource}$${number} BIN \"${out}\"\n")
    list(APPEND files "${out}")
    # Its kind, whole or segmented, fptool reads from the delta's header.
    list(APPEND hashed delta "${resource}$${number}" "${out}" "${dir}/${entry}")
    math(EXPR i "${i} + 3")
  endwhile()
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${files_var} "${files}" PARENT_SCOPE)
  set(${hashed_var} "${hashed}" PARENT_SCOPE)
endfunction()
