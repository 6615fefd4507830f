# The native unit tests: the logic over the simulated platform.
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/unit/*_test.cpp")
# The tool's tests link the tool's own library and run on their own.
list(FILTER UNIT_TEST_SOURCES EXCLUDE REGEX "fptool_[a-z_]*test\\.cpp$")
add_executable(unit_tests ${UNIT_TEST_SOURCES})
target_compile_options(unit_tests PRIVATE ${UPDATER_CHARSET})
target_link_libraries(unit_tests PRIVATE updater_logic platform_sim zstd_encode lzma_encode GTest::gtest_main Threads::Threads)

include(GoogleTest)
# The tests that check the sample game's real files and the built
# UpDate.exe read them from the Windows tree.
# A test that needs a target the installation's check does not read runs
# only over the build below, which has one: here it would be counted as run.
gtest_discover_tests(unit_tests PROPERTIES ENVIRONMENT "UPDATER_WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR}" DISCOVERY_TIMEOUT 30
                     TEST_FILTER "-RecoveryFaults.AnUnfinishedJournalKeepsItsOldCopiesFromTheNextSwitch")

# Unit tests once more over another build of the sample's update: the same
# logic compiled with the constants that `ini` describes, the tests named
# `prefix`<suite>.<test>.
set(build_slice)
if(NOT UPDATE_FLUSH_SLICE_BYTES STREQUAL "")
  set(build_slice --flush-slice "${UPDATE_FLUSH_SLICE_BYTES}")
endif()
set(LOGIC_WITHOUT_CONSTANTS ${UPDATER_LOGIC_SOURCES})
list(FILTER LOGIC_WITHOUT_CONSTANTS EXCLUDE REGEX "/generated/update_build\\.cpp$")
function(add_unit_tests_over_build name ini prefix)
  set(generated "${CMAKE_BINARY_DIR}/generated-${name}")
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/update_description.py" generate
                          "${PROJECT_SOURCE_DIR}/tests/unit/${ini}" --out-dir "${generated}" --constants-only
                          ${build_slice}
                  RESULT_VARIABLE status ERROR_VARIABLE problems)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tests/unit/${ini} has problems:\n${problems}")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/tests/unit/${ini}")
  add_library(updater_logic_${name} STATIC ${LOGIC_WITHOUT_CONSTANTS} "${generated}/update_build.cpp")
  target_include_directories(updater_logic_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_options(updater_logic_${name} PRIVATE ${UPDATER_CHARSET})
  target_link_libraries(updater_logic_${name} PUBLIC zstd_decode lzma_decode)
  list(TRANSFORM ARGN PREPEND "${PROJECT_SOURCE_DIR}/tests/unit/")
  add_executable(unit_tests_${name} ${ARGN})
  target_compile_options(unit_tests_${name} PRIVATE ${UPDATER_CHARSET})
  target_link_libraries(unit_tests_${name} PRIVATE updater_logic_${name} platform_sim zstd_encode lzma_encode
                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(unit_tests_${name} TEST_PREFIX "${prefix}"
                       PROPERTIES ENVIRONMENT "UPDATER_WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR}" DISCOVERY_TIMEOUT 30)
endfunction()

# The every-operation, cut-recovery, recovery, payload-hash, links and
# short-write tests over a build that adds a file and merges an entry list.
add_unit_tests_over_build(added_file added_file_build.ini "AddedFileBuild."
                          every_file_operation_test.cpp cut_recovery_test.cpp payload_hashes_test.cpp
                          recovery_fault_test.cpp links_test.cpp short_writes_test.cpp)
# The cut tables over a build whose first file lies in a sub-folder: a
# rename there may reach the disk before the install folder's names do.
add_unit_tests_over_build(subfolder_first subfolder_first_build.ini "SubfolderFirstBuild."
                          every_file_operation_test.cpp cut_recovery_test.cpp)
