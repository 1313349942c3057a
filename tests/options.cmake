find_package(Qt6 REQUIRED COMPONENTS Test)
# The options dialog and its plan grid, offscreen with scripted answers.
mirel_widget_test(test_options test_options.cpp test_options_grid.cpp)
target_link_libraries(test_options PRIVATE mirel_recoptions Qt6::Test)
add_dependencies(test_options languages)
target_compile_definitions(test_options PRIVATE MIREL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")

# With the running engine and the real WAV plug-in.
mirel_widget_test(test_options_engine test_options_engine.cpp RecHarness.cpp)
target_link_libraries(test_options_engine PRIVATE mirel_recoptions)
add_dependencies(test_options_engine mirel_plugins languages)
