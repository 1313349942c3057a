# Saving a stretch of recordings: the job and its planning against generated
# recordings, the real plug-ins and ffmpeg/ffprobe; the dialog offscreen;
# MirelPla --save from outside.
if(TARGET mirel_savejob)
  mirel_test(test_save CORE mirel_savejob SOURCES test_save.cpp TestUtil.cpp)
  add_dependencies(test_save mirel_plugins languages)

  mirel_widget_test(test_save_dialog test_save_dialog.cpp)
  target_link_libraries(test_save_dialog PRIVATE mirel_savedialog)
  target_compile_definitions(test_save_dialog PRIVATE MIREL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
  add_dependencies(test_save_dialog mirel_plugins languages)
endif()
if(TARGET MirelPla AND TARGET mirel_savejob)
  mirel_test(test_save_command CORE mirel_savejob SOURCES test_save_command.cpp TestUtil.cpp)
  add_dependencies(test_save_command MirelPla mirel_plugins languages)
endif()
