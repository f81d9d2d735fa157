# The desktop host: the GTK/WebKitGTK/AppIndicator adapter library, the pelmar-pos executable with
# its embedded host page script and tray glyph, and the Debian package.
#
# Run as a script (cmake -DPELMAR_EMBED_TEXT_INPUT=... -DPELMAR_EMBED_TEXT_OUTPUT=... -P this file),
# it writes a header holding the input file as a string constant.
if(DEFINED PELMAR_EMBED_TEXT_INPUT)
  file(READ "${PELMAR_EMBED_TEXT_INPUT}" _text)
  string(FIND "${_text}" ")PELMAR_EMBED\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${PELMAR_EMBED_TEXT_INPUT} contains the raw-string delimiter")
  endif()
  file(WRITE "${PELMAR_EMBED_TEXT_OUTPUT}.tmp"
       "// Generated from ${PELMAR_EMBED_TEXT_INPUT}.\n#pragma once\n\n#include <string_view>\n\n"
       "namespace pelmar {\n\ninline constexpr std::string_view ${PELMAR_EMBED_TEXT_NAME} = "
       "R\"PELMAR_EMBED(${_text})PELMAR_EMBED\";\n\n}  // namespace pelmar\n")
  file(RENAME "${PELMAR_EMBED_TEXT_OUTPUT}.tmp" "${PELMAR_EMBED_TEXT_OUTPUT}")
  return()
endif()

pkg_check_modules(PELMAR_DESKTOP REQUIRED IMPORTED_TARGET
                  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
# The system's interpreter first (scripts/setup installs it), whatever else is on PATH.
find_program(PELMAR_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PELMAR_PYTHON3)
  find_program(PELMAR_PYTHON3 python3 REQUIRED)
endif()

# gmodule's link flags export every symbol of an executable (about 1,100 for pelmar-pos); nothing
# loads modules that call back into the host, so its executables export none.
get_target_property(_desktop_link_options PkgConfig::PELMAR_DESKTOP INTERFACE_LINK_OPTIONS)
if(_desktop_link_options)
  list(FILTER _desktop_link_options EXCLUDE REGEX "^(-Wl,)?(--export-dynamic|-rdynamic|-E)$")
  set_target_properties(PkgConfig::PELMAR_DESKTOP PROPERTIES
                        INTERFACE_LINK_OPTIONS "${_desktop_link_options}")
endif()

file(GLOB _platform_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
add_library(pelmar_platform STATIC ${_platform_sources})
target_include_directories(pelmar_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(pelmar_platform PUBLIC PkgConfig::PELMAR_DESKTOP)

# The host page script, embedded as text.
set(_host_page_script_header ${PELMAR_GENERATED_DIR}/main/host_page_script.hpp)
add_custom_command(
  OUTPUT ${_host_page_script_header}
  COMMAND ${CMAKE_COMMAND}
          -DPELMAR_EMBED_TEXT_INPUT=${CMAKE_SOURCE_DIR}/src/main/host_page_script.js
          -DPELMAR_EMBED_TEXT_OUTPUT=${_host_page_script_header}
          -DPELMAR_EMBED_TEXT_NAME=HOST_PAGE_SCRIPT
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CMAKE_SOURCE_DIR}/src/main/host_page_script.js ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the host page script")

# The tray glyph's pixels, decoded from the packaging input at build time.
set(_tray_icon_source ${PELMAR_GENERATED_DIR}/main/tray_icon.cpp)
add_custom_command(
  OUTPUT ${_tray_icon_source}
  COMMAND ${PELMAR_PYTHON3} ${CMAKE_SOURCE_DIR}/icons/make_icons.py rgba-cpp
          ${CMAKE_SOURCE_DIR}/icons/tray_template.png ${_tray_icon_source}
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/tray_template.png ${CMAKE_SOURCE_DIR}/icons/make_icons.py
  COMMENT "Embedding the tray glyph")
target_sources(pelmar_main PRIVATE ${_tray_icon_source} ${_host_page_script_header})

add_executable(pelmar-pos ${CMAKE_SOURCE_DIR}/src/main/main.cpp)
target_link_libraries(pelmar-pos PRIVATE pelmar_main pelmar_platform)
install(TARGETS pelmar-pos RUNTIME DESTINATION bin)

# Desktop entry and icons for the package.
set(_desktop_entry ${CMAKE_BINARY_DIR}/chile.pelmar.pos.desktop)
file(WRITE ${_desktop_entry}
     "[Desktop Entry]\nType=Application\nName=Pelmar POS\nComment=Pelmar POS Desktop\n"
     "Exec=pelmar-pos\nIcon=chile.pelmar.pos\nTerminal=false\nCategories=Office;Finance;\n"
     "StartupWMClass=pelmar-pos\n")
install(FILES ${_desktop_entry} DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/icons/32x32.png
        DESTINATION share/icons/hicolor/32x32/apps RENAME chile.pelmar.pos.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128.png
        DESTINATION share/icons/hicolor/128x128/apps RENAME chile.pelmar.pos.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME chile.pelmar.pos.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.icns ${CMAKE_SOURCE_DIR}/icons/icon.ico
              ${CMAKE_SOURCE_DIR}/icons/tray_template.png
        DESTINATION share/pelmar-pos/icons)

# The tray glyph as a symbolic icon in the icon-theme folder that the indicator is pointed at
# (panels recolour "-symbolic" icons to suit their background).
set(PELMAR_TRAY_SYMBOLIC_SVG ${CMAKE_BINARY_DIR}/icons/hicolor/scalable/apps/pelmar-pos-tray-symbolic.svg)
add_custom_command(
  OUTPUT ${PELMAR_TRAY_SYMBOLIC_SVG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/hicolor/scalable/apps
  COMMAND ${PELMAR_PYTHON3} ${CMAKE_SOURCE_DIR}/icons/make_icons.py symbolic-svg
          ${CMAKE_SOURCE_DIR}/icons/tray_template.png ${PELMAR_TRAY_SYMBOLIC_SVG}
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/tray_template.png ${CMAKE_SOURCE_DIR}/icons/make_icons.py
  COMMENT "Writing the symbolic tray icon")
add_custom_target(tray_symbolic_icon ALL DEPENDS ${PELMAR_TRAY_SYMBOLIC_SVG})
install(FILES ${PELMAR_TRAY_SYMBOLIC_SVG}
        DESTINATION share/pelmar-pos/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmar-pos)
set(CPACK_PACKAGE_VENDOR "Pelmar")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pelmar POS Desktop")
set(CPACK_PACKAGE_CONTACT "Pelmar")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client")
include(CPack)

# Start-up benchmark (bench/startup/run.sh); built only on request, never run by ctest.
pkg_check_modules(PELMAR_X11 IMPORTED_TARGET x11)
if(PELMAR_X11_FOUND)
  add_executable(startup_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/startup/startup_bench.cpp)
  target_include_directories(startup_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(startup_bench PRIVATE PkgConfig::PELMAR_X11)
  add_executable(startup_bare_webview EXCLUDE_FROM_ALL
                 ${CMAKE_SOURCE_DIR}/bench/startup/bare_webview.cpp)
  target_link_libraries(startup_bare_webview PRIVATE PkgConfig::PELMAR_DESKTOP)
endif()

# A test build of the host with a local PDF host, for the quit-under-load GUI test.
add_executable(quit_host ${CMAKE_SOURCE_DIR}/tests/gui/quit_host.cpp)
target_link_libraries(quit_host PRIVATE pelmar_main pelmar_platform)
