# The Windows build's set-up: where its programs go, and its outside libraries, taken from
# Debian's packages of the Linux build. Nothing of the Linux system's include folder or
# libraries may reach a Windows compile or link.

# The windows preset sets no build type: without debug information the statically linked test
# programs link in a fraction of the time, and the whole Windows step stays quick on a small
# machine.

# Every program and DLL in one folder, so the programs find the DLLs they link beside them, as
# an installation would have them.
set(TOVRIN_PROGRAM_DIR "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${TOVRIN_PROGRAM_DIR}")

# nlohmann/json is header-only: a folder that holds only its headers stands for the package.
set(TOVRIN_NLOHMANN_HEADERS "/usr/include/nlohmann" CACHE PATH
    "nlohmann/json's header folder (nlohmann-json3-dev)")
set(nlohmann_shim "${CMAKE_BINARY_DIR}/nlohmann-json-include")
file(MAKE_DIRECTORY "${nlohmann_shim}")
file(CREATE_LINK "${TOVRIN_NLOHMANN_HEADERS}" "${nlohmann_shim}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${nlohmann_shim}")

# GoogleTest from the sources Debian ships (googletest), built for Windows here; GTest::gtest
# and GTest::gtest_main as find_package would name them.
if(TOVRIN_BUILD_TESTS)
  set(TOVRIN_GOOGLETEST_SOURCES "/usr/src/googletest" CACHE PATH
      "GoogleTest's source tree (googletest)")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${TOVRIN_GOOGLETEST_SOURCES}" googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
