# Where tools/setup.sh unpacked a Debian source package the build compiles
# from (a cache outside the repository, UPDATER_DEPS_DIR or
# /var/cache/updater-deps):
#   updater_fetched_source(VAR PATTERN WHAT)
# leaves the cache variable VAR as it is when set, else sets it to the last
# folder of the cache matching PATTERN (zstd-*); WHAT describes it.
function(updater_fetched_source var pattern what)
  set(${var} "" CACHE PATH "${what}; empty: the one tools/setup.sh fetched")
  if(NOT ${var} STREQUAL "")
    return()
  endif()
  set(deps "$ENV{UPDATER_DEPS_DIR}")
  if(deps STREQUAL "")
    set(deps /var/cache/updater-deps)
  endif()
  file(GLOB found LIST_DIRECTORIES true "${deps}/${pattern}")
  list(SORT found)
  if(found)
    list(POP_BACK found dir)
    set(${var} "${dir}" CACHE PATH "${what}" FORCE)
  endif()
endfunction()
