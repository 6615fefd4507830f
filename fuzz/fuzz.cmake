# libFuzzer targets over the parts of the updater that read untrusted bytes.
# Needs clang: the logic is compiled with coverage and sanitizers, the
# targets linked against libFuzzer.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the fuzz targets need clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()

get_filename_component(FUZZ_REPO_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")

set(FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# zstd's and xz's decoders, with the same coverage and sanitizers as our code.
set(ZSTD_DECODER_ONLY ON)
include("${FUZZ_REPO_ROOT}/cmake/zstd.cmake")
target_compile_options(zstd_decode PRIVATE -g -fsanitize=fuzzer-no-link ${FUZZ_SANITIZERS})
set(LZMA_DECODER_ONLY ON)
include("${FUZZ_REPO_ROOT}/cmake/lzma.cmake")
target_compile_options(lzma_decode PRIVATE -g -fsanitize=fuzzer-no-link ${FUZZ_SANITIZERS})

# The program's logic and the simulated platform from the lists the native
# tree builds them from, so that a source added there is here too. The
# catalogue of messages holds code page 932 texts, which clang cannot encode:
# fuzz_messages.cpp stands in for it. The build constants are left out: no
# target reaches them. The static library gives each target only what it
# reaches.
set(UPDATER_SOURCE_LIST_ONLY ON)
include("${FUZZ_REPO_ROOT}/cmake/sources.cmake")
include("${FUZZ_REPO_ROOT}/cmake/sim_sources.cmake")
set(fuzz_sources ${UPDATER_LOGIC_SOURCES} ${PLATFORM_SIM_SOURCES} base/pe_resources.cpp)
list(REMOVE_ITEM fuzz_sources core/messages.cpp)
list(TRANSFORM fuzz_sources PREPEND "${FUZZ_REPO_ROOT}/")
add_library(fuzz_logic STATIC ${fuzz_sources} "${CMAKE_CURRENT_LIST_DIR}/fuzz_messages.cpp")
target_include_directories(fuzz_logic PUBLIC "${FUZZ_REPO_ROOT}")
target_compile_options(fuzz_logic PUBLIC -g -fno-omit-frame-pointer ${FUZZ_SANITIZERS} PRIVATE -fsanitize=fuzzer-no-link)
target_link_options(fuzz_logic PUBLIC ${FUZZ_SANITIZERS})
target_link_libraries(fuzz_logic PUBLIC zstd_decode lzma_decode)

foreach(name IN LISTS FUZZ_TARGETS)
  add_executable(fuzz_${name} "${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp")
  target_compile_options(fuzz_${name} PRIVATE -Wall -Wextra -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE fuzz_logic)
endforeach()
