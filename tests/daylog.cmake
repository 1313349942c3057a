# The day log: its lines, the writer (midnight, kill -9), the loudness meter
# against ffmpeg's ebur128 filter, and MirelPla --find / --report.
if(TARGET mirel_daylog AND TARGET MirelPla)
  mirel_test(test_daylog CORE mirel_daylog SOURCES test_daylog.cpp TestUtil.cpp)
  target_link_libraries(test_daylog PRIVATE mirel_playercore PkgConfig::EBUR128) # the reference meter
  add_dependencies(test_daylog MirelPla MirelRec)
endif()
