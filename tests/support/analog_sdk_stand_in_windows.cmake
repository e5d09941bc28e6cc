# The stand-in for the analog keyboard library on Windows, in two DLLs. A test that links a DLL
# keeps it loaded for good, so the SDK that the loader opens and releases cannot be the one the
# test links:
#   - the control DLL (tovrin_analog_stand_in.dll, beside the programs) holds the stand-in's
#     state, its controls and its entry points; tests link it;
#   - the SDK DLL (wooting_analog_sdk.dll, in a folder of its own) has no code: its exports
#     forward the SDK's entry points to the control DLL. Only the loader opens it, so whether it
#     is still loaded shows whether the binding released it.
# Variants of the SDK DLL leave one entry point out, as an SDK missing a function would.

set(control_dll tovrin_analog_stand_in)
add_library(tovrin_analog_sdk_stand_in SHARED analog_sdk_stand_in.cpp)
target_link_libraries(tovrin_analog_sdk_stand_in PRIVATE tovrin::test_support)
set_target_properties(tovrin_analog_sdk_stand_in PROPERTIES
  OUTPUT_NAME ${control_dll}
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
add_library(tovrin::analog_sdk_stand_in ALIAS tovrin_analog_sdk_stand_in)

set(stand_in_entry_points
  wooting_analog_version
  wooting_analog_initialise
  wooting_analog_uninitialise
  wooting_analog_set_keycode_mode
  wooting_analog_get_connected_devices_info
  wooting_analog_read_full_buffer_device)

# An SDK DLL named wooting_analog_sdk.dll in `folder` (below the programs' folder, as
# cmake/windows_tests.cmake names them) whose exports are the entry points less `left_out`.
function(tovrin_add_forwarding_sdk target folder left_out)
  set(def "LIBRARY wooting_analog_sdk\nEXPORTS\n")
  foreach(entry IN LISTS stand_in_entry_points)
    if(NOT entry STREQUAL left_out)
      string(APPEND def "  ${entry} = ${control_dll}.${entry}\n")
    endif()
  endforeach()
  set(def_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
  file(WRITE "${def_file}" "${def}")
  add_library(${target} SHARED "${def_file}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME wooting_analog_sdk
    PREFIX ""
    LINKER_LANGUAGE CXX
    # Nothing links an SDK DLL; its import library only needs a name of its own.
    ARCHIVE_OUTPUT_NAME ${target}
    RUNTIME_OUTPUT_DIRECTORY "${TOVRIN_PROGRAM_DIR}/${folder}")
  # The forwarded names are resolved when the loader opens the DLL, from the control DLL.
  add_dependencies(${target} tovrin_analog_sdk_stand_in)
endfunction()

tovrin_add_forwarding_sdk(tovrin_analog_sdk ${TOVRIN_STAND_IN_FOLDER} "")
tovrin_add_forwarding_sdk(tovrin_analog_sdk_without_device_list
                          ${TOVRIN_STAND_IN_WITHOUT_DEVICE_LIST_FOLDER}
                          wooting_analog_get_connected_devices_info)
tovrin_add_forwarding_sdk(tovrin_analog_sdk_without_version
                          ${TOVRIN_STAND_IN_WITHOUT_VERSION_FOLDER} wooting_analog_version)
