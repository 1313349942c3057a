# The recorder engine's threads under ThreadSanitizer: the delivery thread
# (doEncode, hand-overs, retired segments), the closer thread, the capture
# thread and the main thread's ticks. The engine and the title pieces it is
# built with are compiled once more over the instrumented core and audio
# libraries (mixing an uninstrumented copy of the core in would hide races).
if(NOT MIREL_SANITIZE AND TARGET mirel_core_tsan AND TARGET mirel_audio_tsan)
  function(mirel_tsan_sources out target)
    get_target_property(srcs ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(list)
    foreach(s IN LISTS srcs)
      if(IS_ABSOLUTE "${s}")
        list(APPEND list "${s}")
      else()
        list(APPEND list "${dir}/${s}")
      endif()
    endforeach()
    set(${out} ${list} PARENT_SCOPE)
  endfunction()

  mirel_tsan_sources(MIREL_RECENGINE_TSAN_SOURCES mirel_recengine)
  if(TARGET mirel_titles)
    mirel_tsan_sources(MIREL_TITLES_TSAN_SOURCES mirel_titles)
  endif()
  # The alarm and day-log pieces the engine runs, compiled in too.
  mirel_tsan_sources(MIREL_ALARMS_TSAN_SOURCES mirel_alarms)
  mirel_tsan_sources(MIREL_DAYLOG_TSAN_SOURCES mirel_daylog)
  add_library(mirel_recengine_tsan STATIC ${MIREL_RECENGINE_TSAN_SOURCES} ${MIREL_TITLES_TSAN_SOURCES}
    ${MIREL_ALARMS_TSAN_SOURCES} ${MIREL_DAYLOG_TSAN_SOURCES})
  target_include_directories(mirel_recengine_tsan PUBLIC ${PROJECT_SOURCE_DIR}/recorder)
  target_link_libraries(mirel_recengine_tsan PUBLIC mirel_core_tsan mirel_audio_tsan PkgConfig::EBUR128 Qt6::Core)

  # A report fails the case at once (and the process's exit code says so).
  set(MIREL_ENGINE_TSAN_ENV
    "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp halt_on_error=1 second_deadlock_stack=1")

  function(mirel_engine_tsan_test name)
    add_executable(${name} ${ARGN} RecHarness.cpp TestUtil.cpp CoreTestMain.cpp)
    target_link_libraries(${name} PRIVATE mirel_recengine_tsan GTest::gtest)
    target_compile_definitions(${name} PRIVATE MIREL_BIN_DIR="${MIREL_BIN_DIR}")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_dependencies(${name} mirel_plugins languages)
    # Named apart from the uninstrumented run of the same cases (ctest -R rec_engine_tsan).
    string(REGEX REPLACE "^test_" "" prefix ${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}." PROPERTIES TIMEOUT 300
      ENVIRONMENT "${MIREL_ENGINE_TSAN_ENV}")
  endfunction()

  mirel_engine_tsan_test(test_rec_engine_tsan test_rec_engine.cpp PulseDaemon.cpp)
  if(TARGET mirel_titles)
    # The folder monitor's own cases run under ThreadSanitizer in test_folder_mon_tsan.
    mirel_engine_tsan_test(test_titles_engine_tsan test_titles_engine.cpp)
  endif()
endif()
