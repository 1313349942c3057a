# Now-playing titles: the tag-file reader and the folder monitor (QtCore only).
# The engine uses them; the title logic itself (TitleWatch) is the engine's.
add_library(mirel_titles STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TagFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TitleText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FolderMon.cpp
)
target_include_directories(mirel_titles PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(mirel_titles PUBLIC mirel_core Qt6::Core)
