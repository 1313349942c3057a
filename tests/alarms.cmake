# Alarms: the detectors as a table of synthetic ticks, the [ALARMS] settings,
# the journal (torn lines, pruning, active alarms).
mirel_test(test_alarms SOURCES test_alarms.cpp TestUtil.cpp)
target_link_libraries(test_alarms PRIVATE mirel_alarms)
add_dependencies(test_alarms languages) # the tests read the English and Turkish texts

# Alarms through the real engine (generated audio, its ticks, the journal and
# the log) and a replay through MirelRec --headless --fast.
add_executable(test_alarms_engine test_alarms_engine.cpp RecHarness.cpp TestUtil.cpp CoreTestMain.cpp)
target_link_libraries(test_alarms_engine PRIVATE mirel_recengine GTest::gtest)
target_compile_definitions(test_alarms_engine PRIVATE MIREL_BIN_DIR="${MIREL_BIN_DIR}")
set_target_properties(test_alarms_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_alarms_engine MirelRec mirel_plugins languages)
gtest_discover_tests(test_alarms_engine DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS locale)

# The stream-down alarm against a real Icecast (needs the stream sender and its test server).
if(TARGET mirel_sender AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/IcecastServer.cpp)
  add_executable(test_alarms_stream test_alarms_stream.cpp IcecastServer.cpp RecHarness.cpp TestUtil.cpp
    CoreTestMain.cpp)
  target_link_libraries(test_alarms_stream PRIVATE mirel_recengine mirel_sender GTest::gtest)
  target_compile_definitions(test_alarms_stream PRIVATE MIREL_BIN_DIR="${MIREL_BIN_DIR}")
  set_target_properties(test_alarms_stream PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(test_alarms_stream mirel_plugins languages)
  gtest_discover_tests(test_alarms_stream DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
