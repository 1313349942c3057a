# `make install` (cmake --install build --prefix PREFIX): the programs, their
# plug-ins and language files in lib/mirel/ laid out as build/bin, links in
# bin/, .desktop files and icons, and the systemd units (user and system).
set(MIREL_INSTALL_SRC ${CMAKE_CURRENT_LIST_DIR})
set(MIREL_LIBDIR lib/mirel)

install(PROGRAMS ${MIREL_BIN_DIR}/MirelRec DESTINATION ${MIREL_LIBDIR})
install(PROGRAMS ${MIREL_BIN_DIR}/MirelPla DESTINATION ${MIREL_LIBDIR} OPTIONAL)
install(PROGRAMS ${MIREL_BIN_DIR}/MirelWeb DESTINATION ${MIREL_LIBDIR} OPTIONAL)
install(PROGRAMS ${MIREL_BIN_DIR}/MirelArchive DESTINATION ${MIREL_LIBDIR} OPTIONAL)
install(DIRECTORY ${MIREL_BIN_DIR}/web DESTINATION ${MIREL_LIBDIR} OPTIONAL)
install(DIRECTORY ${MIREL_BIN_DIR}/ DESTINATION ${MIREL_LIBDIR}
        FILES_MATCHING PATTERN "*.lng")
install(DIRECTORY ${MIREL_BIN_DIR}/Plugins DESTINATION ${MIREL_LIBDIR}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        FILES_MATCHING PATTERN "*.so")
install(FILES ${MIREL_INSTALL_SRC}/mirel-recorder.desktop ${MIREL_INSTALL_SRC}/mirel-player.desktop
        DESTINATION share/applications)
install(FILES ${MIREL_INSTALL_SRC}/icons/mirel-recorder.svg ${MIREL_INSTALL_SRC}/icons/mirel-player.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/mirel)

# Links in bin/ and the units, made at install time so that they name the
# prefix given to `cmake --install` (PREFIX of `make install`).
install(CODE "
  set(_lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MIREL_LIBDIR}\")
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  foreach(_p MirelRec MirelPla MirelWeb MirelArchive)
    if(EXISTS \"\${_lib}/\${_p}\")
      file(REMOVE \"\${_bin}/\${_p}\")
      file(CREATE_LINK \"../${MIREL_LIBDIR}/\${_p}\" \"\${_bin}/\${_p}\" SYMBOLIC)
      message(STATUS \"Installing: \${_bin}/\${_p} -> ../${MIREL_LIBDIR}/\${_p}\")
    endif()
  endforeach()
  set(MIREL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  foreach(_kind user system)
    foreach(_unit mirel-recorder mirel-recorder@ mirel-web mirel-archive)
      configure_file(\"${MIREL_INSTALL_SRC}/systemd/\${_unit}.\${_kind}.service.in\"
                     \"${CMAKE_BINARY_DIR}/install-units/\${_kind}/\${_unit}.service\" @ONLY)
      file(INSTALL \"${CMAKE_BINARY_DIR}/install-units/\${_kind}/\${_unit}.service\"
           DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/\${_kind}\")
    endforeach()
  endforeach()
")
