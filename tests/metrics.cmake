# GET /metrics: the exposition text, the alarm journal's reading, the token,
# a real headless recorder's counters and a real Prometheus scraping it all.
if(TARGET mirel_web)
  find_package(CURL REQUIRED)
  mirel_test(test_metrics CORE mirel_web SOURCES test_metrics.cpp TestUtil.cpp WebClient.cpp IcecastServer.cpp)
  target_link_libraries(test_metrics PRIVATE CURL::libcurl mirel_sender)
  add_dependencies(test_metrics MirelRec mirel_plugins languages)
endif()
