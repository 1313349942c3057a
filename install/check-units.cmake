# Checks the system units as installed: they parse and name programs that
# exist (`systemd-analyze verify`, with the prefix pointing at the build), and
# their sandbox scores at most what each may expose (`systemd-analyze
# security --offline=true`: 4.5 for the recorder, 2.5 for the web service and
# the archiver). The recorder's template is checked as an instance of it.
#   cmake -DSRC=<install/systemd> -DPREFIX=<folder with bin/> -DOUT=<scratch> -P check-units.cmake
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message("SKIP: systemd-analyze is missing (package systemd)")
  return()
endif()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(MIREL_PREFIX "${PREFIX}")
# unit as checked = its source (unit file or template) = its limit
set(limits "mirel-recorder=mirel-recorder=4.5" "mirel-recorder@a=mirel-recorder@=4.5" "mirel-web=mirel-web=2.5"
           "mirel-archive=mirel-archive=2.5")
set(units "")
foreach(entry ${limits})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 unit)
  list(GET pair 1 source)
  configure_file("${SRC}/${source}.system.service.in" "${OUT}/${unit}.service" @ONLY)
  list(APPEND units "${OUT}/${unit}.service")
endforeach()

# Any line from verify is a fault: an unknown key, a missing program, a bad value.
execute_process(COMMAND ${ANALYZE} verify ${units} RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${out}${err}" said)
if(NOT r EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (${r}):\n${said}")
endif()

foreach(entry ${limits})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 unit)
  list(GET pair 2 limit)
  execute_process(COMMAND ${ANALYZE} security --offline=true --no-pager "${OUT}/${unit}.service"
                  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT out MATCHES "Overall exposure level for ${unit}\\.service: ([0-9]+)\\.([0-9])")
    message(FATAL_ERROR "no exposure level for ${unit} (${r}):\n${out}${err}")
  endif()
  set(level "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  math(EXPR score "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
  string(REPLACE "." "" max "${limit}")
  message(STATUS "${unit}.service: exposure ${level} (at most ${limit})")
  if(score GREATER max)
    string(REGEX MATCHALL "\n[^\n]*✗[^\n]*" open "${out}")
    string(REPLACE ";" "" open "${open}")
    message(FATAL_ERROR "${unit}.service exposes ${level}, more than ${limit}; still open:${open}")
  endif()
endforeach()
file(REMOVE_RECURSE "${OUT}")
