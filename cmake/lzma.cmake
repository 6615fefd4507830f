# xz's LZMA2 decoder, built from Debian's source package that tools/setup.sh
# fetches into a cache outside the repository. Only what a raw LZMA2 stream
# with the x86 branch converter needs: no .xz container, no checks, no
# threads, no other filters. Configured by definitions, without a config.h.
# Defines the static library lzma_decode (its public header for
# base/lzma_stream.cpp alone) and LZMA_DECODER_VERSION.
include("${CMAKE_CURRENT_LIST_DIR}/fetched_source.cmake")
updater_fetched_source(LZMA_SOURCE_DIR "xz-*" "xz's unpacked source package")
set(lzma_lib "${LZMA_SOURCE_DIR}/src/liblzma")
if(NOT EXISTS "${lzma_lib}/api/lzma.h")
  message(FATAL_ERROR "xz's source is missing (LZMA_SOURCE_DIR='${LZMA_SOURCE_DIR}'); run tools/setup.sh")
endif()

file(STRINGS "${lzma_lib}/api/lzma/version.h" lzma_version_lines
     REGEX "^#define LZMA_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
set(LZMA_DECODER_VERSION "")
foreach(line IN LISTS lzma_version_lines)
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" number "${line}")
  list(APPEND LZMA_DECODER_VERSION "${number}")
endforeach()
list(JOIN LZMA_DECODER_VERSION "." LZMA_DECODER_VERSION)

# What every part of the library includes: the system's types without a
# config.h, its internal headers, and a static library's declarations (on
# Windows the API header otherwise expects a DLL).
set(lzma_private_includes
  "${LZMA_SOURCE_DIR}/src/common"
  "${lzma_lib}/common"
  "${lzma_lib}/check"
  "${lzma_lib}/delta"
  "${lzma_lib}/lz"
  "${lzma_lib}/lzma"
  "${lzma_lib}/rangecoder"
  "${lzma_lib}/simple"
)
set(lzma_system_definitions HAVE_STDINT_H HAVE_INTTYPES_H HAVE_STDBOOL_H HAVE__BOOL HAVE_VISIBILITY=0)

add_library(lzma_decode STATIC
  "${lzma_lib}/common/common.c"
  "${lzma_lib}/common/filter_common.c"
  "${lzma_lib}/common/filter_decoder.c"
  "${lzma_lib}/lz/lz_decoder.c"
  "${lzma_lib}/lzma/lzma_decoder.c"
  "${lzma_lib}/lzma/lzma2_decoder.c"
  "${lzma_lib}/simple/simple_coder.c"
  "${lzma_lib}/simple/simple_decoder.c"
  "${lzma_lib}/simple/x86.c"
)
# LZMA1 comes with LZMA2: the LZMA2 decoder is built on it.
target_compile_definitions(lzma_decode
  PRIVATE ${lzma_system_definitions} HAVE_DECODERS HAVE_DECODER_LZMA1 HAVE_DECODER_LZMA2 HAVE_DECODER_X86
  PUBLIC LZMA_API_STATIC)
target_include_directories(lzma_decode PRIVATE ${lzma_private_includes})
target_include_directories(lzma_decode SYSTEM PUBLIC "${lzma_lib}/api")
# Not our code: its warnings are not ours to fix.
target_compile_options(lzma_decode PRIVATE -w)
set_target_properties(lzma_decode PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The native tree's tests make their streams with the same library's encoder
# (never linked into the updater). x86.c is compiled once more here, for its
# encoder half; the match finders hash with the CRC32 table.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" AND NOT LZMA_DECODER_ONLY)
  add_library(lzma_encode STATIC
    "${lzma_lib}/check/crc32_table.c"
    "${lzma_lib}/common/filter_encoder.c"
    "${lzma_lib}/lz/lz_encoder.c"
    "${lzma_lib}/lz/lz_encoder_mf.c"
    "${lzma_lib}/lzma/fastpos_table.c"
    "${lzma_lib}/lzma/lzma_encoder.c"
    "${lzma_lib}/lzma/lzma_encoder_optimum_fast.c"
    "${lzma_lib}/lzma/lzma_encoder_optimum_normal.c"
    "${lzma_lib}/lzma/lzma_encoder_presets.c"
    "${lzma_lib}/lzma/lzma2_encoder.c"
    "${lzma_lib}/rangecoder/price_table.c"
    "${lzma_lib}/simple/simple_encoder.c"
    "${lzma_lib}/simple/x86.c"
  )
  target_compile_definitions(lzma_encode
    PRIVATE ${lzma_system_definitions} HAVE_ENCODERS HAVE_ENCODER_LZMA1 HAVE_ENCODER_LZMA2 HAVE_ENCODER_X86
            HAVE_MF_HC3 HAVE_MF_HC4 HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4)
  target_include_directories(lzma_encode PRIVATE ${lzma_private_includes})
  target_link_libraries(lzma_encode PUBLIC lzma_decode)
  target_compile_options(lzma_encode PRIVATE -w)
  set_target_properties(lzma_encode PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
