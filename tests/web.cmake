# The web service: its HTTP layer with real requests (libcurl against the
# server on loopback), the password setting through the program.
if(TARGET mirel_web)
  find_package(CURL REQUIRED)
  mirel_test(test_web CORE mirel_web SOURCES test_web.cpp TestUtil.cpp WebClient.cpp)
  target_link_libraries(test_web PRIVATE CURL::libcurl)
  add_dependencies(test_web MirelWeb MirelRec mirel_web_pages mirel_plugins languages)
  # The archive with real folders: kept day lists, lookups by name, overviews
  # worked out in the background.
  mirel_test(test_web_archive CORE mirel_web SOURCES test_web_archive.cpp TestUtil.cpp)
  # Hostile clients: floods, login bursts, links out of the folder, clips and
  # event streams whose client or session has gone.
  mirel_test(test_web_hostile CORE mirel_web SOURCES test_web_hostile.cpp TestUtil.cpp WebClient.cpp)
  target_link_libraries(test_web_hostile PRIVATE CURL::libcurl)
  add_dependencies(test_web_hostile MirelWeb mirel_web_pages mirel_plugins languages)
  # Clips over chains of recordings, read while they are made, two at a time.
  mirel_test(test_web_clip CORE mirel_web SOURCES test_web_clip.cpp TestUtil.cpp WebClient.cpp)
  target_link_libraries(test_web_clip PRIVATE CURL::libcurl)
  add_dependencies(test_web_clip mirel_web_pages mirel_plugins languages)
  # The day logs' pages: the day view's titles and loudness, the search, the
  # report against MirelPla --report --csv.
  if(TARGET mirel_daylog AND TARGET MirelPla)
    mirel_test(test_web_daylog CORE mirel_web SOURCES test_web_daylog.cpp TestUtil.cpp WebClient.cpp)
    target_link_libraries(test_web_daylog PRIVATE CURL::libcurl mirel_daylog)
    add_dependencies(test_web_daylog MirelPla mirel_web_pages)
  endif()
  # The live view's state from the settings folder: cleared alarms from the
  # journal's tail, the active ones, the off-site copies' backlog (and /metrics).
  mirel_test(test_web_live CORE mirel_web SOURCES test_web_live.cpp TestUtil.cpp)
  # One service over several stations: two real headless recorders, each
  # station under /s/<name>/, the list at a glance, /metrics with labels.
  mirel_test(test_web_stations CORE mirel_web SOURCES test_web_stations.cpp TestUtil.cpp WebClient.cpp)
  target_link_libraries(test_web_stations PRIVATE CURL::libcurl)
  add_dependencies(test_web_stations MirelWeb MirelRec mirel_web_pages mirel_plugins languages)
endif()

# The pages in Debian's Chromium, driven by playwright-core (installed by
# scripts/install-deps.sh outside the repository); screenshots into artifacts.
set(MIREL_NODE_DIR "$ENV{HOME}/.cache/mirel-node")
find_program(MIREL_NODE node)
if(TARGET MirelWeb AND MIREL_NODE AND EXISTS /usr/bin/chromium AND EXISTS ${MIREL_NODE_DIR}/node_modules/playwright-core)
  add_test(NAME WebBrowser COMMAND ${MIREL_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/test_web_browser.mjs
           ${MIREL_BIN_DIR} ${CMAKE_BINARY_DIR}/artifacts ${MIREL_NODE_DIR})
  # Chromium takes both cores of a small machine: the browser test runs alone
  # (beside other tests its first live state was seen to come too late).
  set_tests_properties(WebBrowser PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
