# Lists every fuzz target of the tree for scripts/fuzz, so a target added later is run without
# editing the script. A fuzz target is an executable named <unit>_fuzz_<reader>; its seed inputs,
# where it has any, are in corpus/<reader> beside its CMakeLists.txt. Each line of
# fuzz_targets.txt in the build folder is "<name> <program> <seed folder>".

function(tovrin_collect_fuzz_targets directory out)
  set(found)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "^[a-z0-9]+_fuzz_([a-z0-9_]+)$")
      get_target_property(source_dir ${target} SOURCE_DIR)
      list(APPEND found "${target} $<TARGET_FILE:${target}> ${source_dir}/corpus/${CMAKE_MATCH_1}")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tovrin_collect_fuzz_targets(${subdirectory} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

tovrin_collect_fuzz_targets(${PROJECT_SOURCE_DIR} tovrin_fuzz_targets)
list(JOIN tovrin_fuzz_targets "\n" tovrin_fuzz_lines)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${tovrin_fuzz_lines}\n")
