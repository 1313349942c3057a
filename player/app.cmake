# The player's command line, close socket and windows, and the program.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets Network)
# The close request to the players; the recorder sends it too (QtNetwork only).
add_library(mirel_playerclose STATIC app/PlayerClose.cpp)
target_include_directories(mirel_playerclose PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mirel_playerclose PUBLIC Qt6::Core Qt6::Network)

add_library(mirel_playerapp STATIC
  app/CloseSocket.cpp
  app/CommandLine.cpp
)
target_include_directories(mirel_playerapp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(mirel_playerapp PUBLIC mirel_playercore mirel_playerclose Qt6::Core Qt6::Network)

add_library(mirel_playerui STATIC
  ui/FrSearch.cpp
  ui/Opts.cpp
  ui/Player.cpp
  ui/PlayerSetup.cpp
  ui/Snapshot.cpp
)
set_target_properties(mirel_playerui PROPERTIES AUTOMOC ON)
target_include_directories(mirel_playerui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(mirel_playerui PUBLIC mirel_playerapp mirel_widgets mirel_meters Qt6::Widgets)

add_executable(MirelPla main.cpp)
target_link_libraries(MirelPla PRIVATE mirel_playerui)
add_dependencies(MirelPla languages mirel_plugins)
