# The programs under a service manager: a datagram socket of the test's own as
# NOTIFY_SOCKET receives READY, WATCHDOG, STATUS and STOPPING from MirelRec and
# MirelWeb; the recorder's beats stop while its main loop is held (a test seam).
if(TARGET MirelWeb)
  add_executable(test_sd_notify test_sd_notify.cpp RecHarness.cpp TestUtil.cpp CoreTestMain.cpp)
  target_link_libraries(test_sd_notify PRIVATE mirel_recengine GTest::gtest)
  target_compile_definitions(test_sd_notify PRIVATE MIREL_BIN_DIR="${MIREL_BIN_DIR}")
  set_target_properties(test_sd_notify PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(test_sd_notify MirelRec MirelWeb mirel_web_pages mirel_plugins languages)
  gtest_discover_tests(test_sd_notify DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
