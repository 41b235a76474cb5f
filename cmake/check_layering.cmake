# The engine's floors, checked as a test: cmake -DSOURCE_DIR=<project root> -P check_layering.cmake
#
# 1. Each folder includes only its own headers and those of the floors below it:
#      core
#      device, decoders, setup
#      audio                      (its opener hands some files to the decoders)
#      disc, playback
#      burn
#      tool, ui
#    Folders on the same floor do not include each other.
# 2. No file of the project names a path outside the project's own tree (the folder that holds
#    the project, or a sibling of it).
# Every offence is printed; the script fails when there is one.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layering: SOURCE_DIR is not set")
endif()

set(floor_core 0)
set(floor_device 1)
set(floor_decoders 1)
set(floor_setup 1)
set(floor_audio 2)
set(floor_disc 3)
set(floor_playback 3)
set(floor_burn 4)
set(floor_tool 5)
set(floor_ui 5)
set(layered_folders core device decoders setup audio disc playback burn tool ui)

set(offences 0)

foreach(folder ${layered_folders})
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.c)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      file(RELATIVE_PATH where ${SOURCE_DIR} ${source})
      if(header MATCHES "^\\.\\./")
        message(SEND_ERROR "${where}: includes \"${header}\" through a parent folder")
        math(EXPR offences "${offences} + 1")
        continue()
      endif()
      if(NOT header MATCHES "^([a-z0-9_]+)/")
        continue()  # a header beside the source (ui's generated files) or a system one
      endif()
      set(target ${CMAKE_MATCH_1})
      if(target STREQUAL folder OR NOT DEFINED floor_${target})
        continue()
      endif()
      if(NOT floor_${target} LESS floor_${folder})
        message(SEND_ERROR "${where}: ${folder}/ (floor ${floor_${folder}}) includes "
                           "\"${header}\" from ${target}/ (floor ${floor_${target}})")
        math(EXPR offences "${offences} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# Paths outside the tree. The patterns are assembled so that this file does not match itself.
set(sibling_pattern "\\.\\./sha")
string(APPEND sibling_pattern "red")
set(host_pattern "/wo")
string(APPEND host_pattern "rk/")
file(GLOB_RECURSE all_files LIST_DIRECTORIES false ${SOURCE_DIR}/*)
foreach(path ${all_files})
  file(RELATIVE_PATH where ${SOURCE_DIR} ${path})
  if(where MATCHES "^(\\.git|build[^/]*)(/|$)")
    continue()
  endif()
  file(STRINGS ${path} hits REGEX "${sibling_pattern}|${host_pattern}")
  if(hits)
    list(GET hits 0 first)
    message(SEND_ERROR "${where}: names a path outside the project: ${first}")
    math(EXPR offences "${offences} + 1")
  endif()
endforeach()

if(offences GREATER 0)
  message(FATAL_ERROR "check_layering: ${offences} offence(s)")
endif()
message(STATUS "check_layering: every folder includes from its own floor or below; no path "
               "outside the project")
