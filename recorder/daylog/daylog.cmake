# The day log beside the recordings (titles, files, alarms, loudness per
# minute) and the loudness measurement behind it (BS.1770 on a worker; the
# tests check it against libebur128 and ffmpeg).
find_package(PkgConfig REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET GLOBAL libebur128)
add_library(mirel_daylog STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DayLogLines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DayLogWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Bs1770.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoudnessMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DayLog.cpp
)
target_include_directories(mirel_daylog PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(mirel_daylog PUBLIC mirel_core mirel_alarms)
