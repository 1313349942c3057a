# Now-playing titles: tag files (also under AddressSanitizer), the folder
# monitor on real inotify, and the title logic in the engine (new files at
# each song, titles to the stream).
mirel_test(test_titles SOURCES test_titles.cpp TestUtil.cpp)
target_link_libraries(test_titles PRIVATE mirel_titles)

if(NOT MIREL_SANITIZE)
  mirel_test(test_titles_asan CORE mirel_core_asan SOURCES test_titles.cpp TestUtil.cpp
    ${PROJECT_SOURCE_DIR}/recorder/titles/TagFile.cpp ${PROJECT_SOURCE_DIR}/recorder/titles/TitleText.cpp)
  target_include_directories(test_titles_asan PRIVATE ${PROJECT_SOURCE_DIR}/recorder)
endif()

add_executable(test_titles_engine test_folder_mon.cpp test_titles_engine.cpp RecHarness.cpp TestUtil.cpp
  CoreTestMain.cpp)
target_link_libraries(test_titles_engine PRIVATE mirel_recengine GTest::gtest)
target_compile_definitions(test_titles_engine PRIVATE MIREL_BIN_DIR="${MIREL_BIN_DIR}")
set_target_properties(test_titles_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_titles_engine mirel_plugins languages)
gtest_discover_tests(test_titles_engine DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# The headless program against a real Icecast (needs the stream sender's test server).
if(TARGET mirel_sender AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/IcecastServer.cpp)
  add_executable(test_titles_program test_titles_program.cpp IcecastServer.cpp RecHarness.cpp TestUtil.cpp
    CoreTestMain.cpp)
  target_link_libraries(test_titles_program PRIVATE mirel_recengine mirel_sender GTest::gtest)
  target_compile_definitions(test_titles_program PRIVATE MIREL_BIN_DIR="${MIREL_BIN_DIR}")
  set_target_properties(test_titles_program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(test_titles_program MirelRec)
  gtest_discover_tests(test_titles_program DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

# The monitor's hand-over between its worker and the main thread under ThreadSanitizer.
if(NOT MIREL_SANITIZE AND TARGET mirel_core_tsan)
  add_executable(test_folder_mon_tsan test_folder_mon.cpp TestUtil.cpp CoreTestMain.cpp
    ${PROJECT_SOURCE_DIR}/recorder/titles/FolderMon.cpp)
  target_include_directories(test_folder_mon_tsan PRIVATE ${PROJECT_SOURCE_DIR}/recorder)
  target_link_libraries(test_folder_mon_tsan PRIVATE mirel_core_tsan Qt6::Core GTest::gtest)
  set_target_properties(test_folder_mon_tsan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(test_folder_mon_tsan DISCOVERY_TIMEOUT 60 TEST_PREFIX "folder_mon_tsan." PROPERTIES TIMEOUT 300
    ENVIRONMENT TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp)
endif()
