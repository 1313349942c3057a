# Lays out an installation into an empty staging folder (DESTDIR) and checks
# that the installed recorder runs from there: cmake -DBUILD=.. -DOUT=.. -P
file(REMOVE_RECURSE "${OUT}")
set(ENV{DESTDIR} "${OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix /usr/local
                RESULT_VARIABLE r OUTPUT_QUIET)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${r}")
endif()
set(P "${OUT}/usr/local")
foreach(f bin/MirelRec lib/mirel/MirelRec lib/mirel/MirelRec01.lng lib/mirel/MirelRec02.lng
          lib/mirel/Plugins/enc_lame.so lib/mirel/Plugins/enc_wav.so
          share/applications/mirel-recorder.desktop share/applications/mirel-player.desktop
          share/icons/hicolor/scalable/apps/mirel-recorder.svg share/icons/hicolor/scalable/apps/mirel-player.svg
          lib/systemd/system/mirel-recorder.service lib/systemd/user/mirel-recorder.service)
  if(NOT EXISTS "${P}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()
file(READ "${P}/lib/systemd/system/mirel-recorder.service" unit)
if(NOT unit MATCHES "ExecStart=/usr/local/bin/MirelRec --headless" OR NOT unit MATCHES "Restart=on-failure")
  message(FATAL_ERROR "the system unit does not run the installed recorder headless:\n${unit}")
endif()
# The installed program finds its plug-ins and language files beside itself.
execute_process(COMMAND "${P}/bin/MirelRec" --list-formats OUTPUT_VARIABLE formats RESULT_VARIABLE r)
if(NOT r EQUAL 0 OR NOT formats MATCHES "MP3")
  message(FATAL_ERROR "the installed MirelRec does not list its formats (${r}):\n${formats}")
endif()
message(STATUS "installation in ${OUT} is complete")
file(REMOVE_RECURSE "${OUT}")
