# The Windows build's test programs: read after the project's compile options, which the
# precompiled header must be built with too.

# Reading GoogleTest, nlohmann/json and the standard headers most tests use takes longer than
# compiling most tests, so the Windows build reads them once: the test programs share one
# precompiled header, and each program's sources are compiled together, a few to a unit. (So
# the test files of one program must not each define a file-local name of their own alike.)
function(tovrin_quick_windows_test_build program)
  target_precompile_headers(${program} REUSE_FROM tovrin_test_headers)
  set_target_properties(${program} PROPERTIES UNITY_BUILD ON)
endfunction()

set(test_headers_source "${CMAKE_BINARY_DIR}/test_headers.cpp")
file(WRITE "${test_headers_source}" "")
add_library(tovrin_test_headers STATIC "${test_headers_source}")
target_link_libraries(tovrin_test_headers PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
target_precompile_headers(tovrin_test_headers PRIVATE
  <gtest/gtest.h> <nlohmann/json.hpp>
  <algorithm> <expected> <filesystem> <fstream> <functional> <optional> <string> <vector>)

# The folders, below the programs' folder, of the analog SDK stand-in's SDK DLLs
# (tests/support/analog_sdk_stand_in_windows.cmake builds them).
set(TOVRIN_STAND_IN_FOLDER analog_sdk)
set(TOVRIN_STAND_IN_WITHOUT_DEVICE_LIST_FOLDER analog_sdk_without_device_list)
set(TOVRIN_STAND_IN_WITHOUT_VERSION_FOLDER analog_sdk_without_version)

# Points a test program at the SDK DLLs, by paths below the program's folder, which
# tovrin_testing/program_files.hpp resolves.
function(tovrin_stand_in_paths program)
  set(sdk wooting_analog_sdk.dll)
  target_compile_definitions(${program} PRIVATE
    TOVRIN_ANALOG_STAND_IN="${TOVRIN_STAND_IN_FOLDER}/${sdk}"
    TOVRIN_ANALOG_WITHOUT_DEVICE_LIST="${TOVRIN_STAND_IN_WITHOUT_DEVICE_LIST_FOLDER}/${sdk}"
    TOVRIN_ANALOG_WITHOUT_VERSION="${TOVRIN_STAND_IN_WITHOUT_VERSION_FOLDER}/${sdk}")
  add_dependencies(${program} tovrin_analog_sdk tovrin_analog_sdk_without_device_list
                   tovrin_analog_sdk_without_version)
endfunction()
