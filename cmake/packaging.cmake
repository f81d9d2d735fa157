# Installation and the Debian package: the executable, a desktop entry, the application icons and
# the tray's symbolic icon.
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

