# The recorder's window: main window, channel frames, input panel, tray,
# event-plan and countdown windows. Thin views over the engine.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network)
set(MIREL_WEB_LINK "https://mirel.example.org/" CACHE STRING "The web address the recorder's window links to")
add_library(mirel_recui STATIC
  ui/InputNames.cpp
  ui/TapeIcons.cpp
  ui/Snapshot.cpp
  ui/PlayerLink.cpp
  ui/Counter.cpp
  ui/Events.cpp
  ui/FrDispView.cpp
  ui/WindowReporter.cpp
  ui/MainWindow.cpp
  ui/MainWindowSetup.cpp
  ui/MainWindowInput.cpp
  headless/SingleInstance.cpp
)
set_target_properties(mirel_recui PROPERTIES AUTOMOC ON)
target_include_directories(mirel_recui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(mirel_recui PUBLIC mirel_recoptions mirel_recengine mirel_widgets mirel_meters mirel_audio mirel_playerclose Qt6::Widgets Qt6::Network)
target_compile_definitions(mirel_recui PRIVATE MIREL_WEB_LINK="${MIREL_WEB_LINK}")
include(${PROJECT_SOURCE_DIR}/install/install.cmake OPTIONAL)
