# The Debian package of the desktop client (cpack -G DEB in the build folder). Everything of the
# program lies in /usr/lib/halvarn, found through $ORIGIN; /usr/bin/halvarn starts it.
include(GNUInstallDirs)
set(hv_libdir "${CMAKE_INSTALL_LIBDIR}/halvarn")
set(hv_package "${PROJECT_SOURCE_DIR}/packaging")

set_target_properties(halvarn_mobile halvarn_app PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS halvarn_mobile RUNTIME DESTINATION "${hv_libdir}" COMPONENT app)
install(TARGETS halvarn_app LIBRARY DESTINATION "${hv_libdir}" COMPONENT app)
# LiveKit's client core, from the pinned wheel; the program looks beside itself first.
install(FILES "${HV_LIVEKIT_DIR}/liblivekit_ffi.so" DESTINATION "${hv_libdir}" COMPONENT app)
install(FILES "${HV_LIVEKIT_DIR}/LICENSE.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
        RENAME livekit-LICENSE.md COMPONENT app)
file(RELATIVE_PATH hv_link_target "/usr/${CMAKE_INSTALL_BINDIR}" "/usr/${hv_libdir}/halvarn_mobile")
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${hv_link_target}\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halvarn\" SYMBOLIC)
" COMPONENT app)
install(FILES "${hv_package}/linux/halvarn.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT app)
# What software centres read of the program, and the licences of what the package holds.
install(FILES "${hv_package}/linux/ru.halvarn.Halvarn.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT app)
install(FILES "${hv_package}/linux/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT app)
install(FILES "${hv_package}/icons/halvarn.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" COMPONENT app)
# The fonts are also inside the application; these copies make them the desktop's too.
set(hv_fonts "${PROJECT_SOURCE_DIR}/app/theme/fonts")
install(FILES "${hv_fonts}/Inter-Regular.otf" "${hv_fonts}/Inter-Medium.otf" "${hv_fonts}/Inter-SemiBold.otf"
              "${hv_fonts}/Inter-Bold.otf" "${hv_fonts}/Unbounded-SemiBold.ttf" "${hv_fonts}/Unbounded-Bold.ttf"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/fonts/truetype/halvarn" COMPONENT app)
install(FILES "${hv_fonts}/Inter-OFL.txt" "${hv_fonts}/Unbounded-OFL.txt" "${hv_fonts}/MaterialIcons-LICENSE.txt"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT app)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvarn)
set(CPACK_PACKAGE_VERSION "1.1.0+2")
set(CPACK_PACKAGE_VENDOR "ru.halvarn")
set(CPACK_PACKAGE_CONTACT "Halvarn <support@halvarn.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of Halvarn, the closed invitation-only club")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL app)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# The shared libraries come from dpkg-shlibdeps; the QML modules and the platform plugins are
# loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/app")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, \
qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, \
qml6-module-qtquick-shapes, qml6-module-qtqml, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-translations-l10n, desktop-file-utils")
include(CPack)
