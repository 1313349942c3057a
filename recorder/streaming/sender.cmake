# The stream sender: encoder thread, sinks and the server protocols.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MIREL_CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
add_library(mirel_sender STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Escape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Xtea.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Net.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpGet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputPool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IcecastSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShoutcastV1Source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UltravoxSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TitleUpdater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TsSink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileSink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EncStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamFactory.cpp
)
target_include_directories(mirel_sender PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/recorder)
target_link_libraries(mirel_sender PUBLIC mirel_streaming mirel_core PkgConfig::MIREL_CURL Threads::Threads)
