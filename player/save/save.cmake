# Saving a stretch of recordings: the job and its planning (plain C++ over the
# player's core), the command line `MirelPla --save`, and the dialog TF_SaveFile.
# Included from player/CMakeLists.txt; links itself into MirelPla once the
# program's target exists.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)

add_library(mirel_savejob STATIC
  save/SaveJob.cpp
  save/SavePlan.cpp
  save/SaveCommand.cpp
)
target_include_directories(mirel_savejob PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(mirel_savejob PUBLIC mirel_playercore mirel_core mirel_audio Qt6::Core)

add_library(mirel_savedialog STATIC save/uSaveFile.cpp save/uSaveFile.h)
set_target_properties(mirel_savedialog PROPERTIES AUTOMOC ON)
target_link_libraries(mirel_savedialog PUBLIC mirel_savejob mirel_widgets Qt6::Widgets)

function(mirel_link_save_into_player)
  if(TARGET MirelPla)
    target_link_libraries(MirelPla PRIVATE mirel_savedialog mirel_savejob)
  endif()
endfunction()
cmake_language(DEFER CALL mirel_link_save_into_player)
