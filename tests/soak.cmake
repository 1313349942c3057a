# Endurance runs (`make soak`): built with the rest, never run by ctest.
add_executable(soak_rec soak/soak_rec.cpp RecHarness.cpp IcecastServer.cpp TestUtil.cpp)
target_include_directories(soak_rec PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(soak_rec PRIVATE mirel_recengine mirel_sender)
target_compile_definitions(soak_rec PRIVATE MIREL_BIN_DIR="${MIREL_BIN_DIR}")
set_target_properties(soak_rec PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(soak_rec MirelRec mirel_plugins languages)
