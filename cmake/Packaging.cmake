# What the program installs, and its Debian package made by CPack:
#   cmake --build build --target deb   → build/revudovizazo_<version>_<arch>.deb
# (The name "package" is our library's, so CPack's own target is not used:
# the configuration below is CPack's, run by the "deb" target.) The package
# carries the program built with this build's deployment profile, its desktop
# entry and its icon in the hicolor theme (drawn by the skin's generator). Its
# dependencies are the shared libraries the program links (found by
# dpkg-shlibdeps) and what Qt loads at run time.
include(GNUInstallDirs)
install(TARGETS ReVudovizazo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT desktop)
install(FILES "${CMAKE_SOURCE_DIR}/assets/desktop/revudovizazo.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop)
install(DIRECTORY "${DOWNLOADER_ICON_THEME}/"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor" COMPONENT desktop)

string(REPLACE "\n" "\\n" summary_text
  "Downloads one large game installation package through BitTorrent and web seeds,\n"
  "with a skinned window in Simplified Chinese, a tray icon and a self-update\n"
  "(off when installed system-wide: the package updates it).")
set(deb_config "${CMAKE_BINARY_DIR}/CPackDeb.cmake")
file(CONFIGURE OUTPUT "${deb_config}" @ONLY CONTENT [=[
set(CPACK_GENERATOR DEB)
set(CPACK_CMAKE_GENERATOR "@CMAKE_GENERATOR@")
# Only the program's own files: the library's install rules stay out.
set(CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;ReVudovizazo;desktop;/")
set(CPACK_PACKAGE_NAME revudovizazo)
set(CPACK_PACKAGE_VERSION "@DOWNLOADER_VERSION@")
set(CPACK_PACKAGE_FILE_NAME "revudovizazo-@DOWNLOADER_VERSION@")
set(CPACK_SYSTEM_NAME Linux)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game package downloader")
set(CPACK_PACKAGE_DESCRIPTION "@summary_text@")
set(CPACK_PACKAGE_CONTACT "ReVudovizazo maintainers <downloader@example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "@CMAKE_BINARY_DIR@/cpack")
set(CPACK_OUTPUT_FILE_PREFIX "@CMAKE_BINARY_DIR@")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded, not linked: the X11 platform plugin, a CJK font for the interface,
# the Chinese translation of Qt's own dialogs. Run: xdg-open, which opens the
# website, the support page and the installer.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, xdg-utils")
]=])
add_custom_target(deb
  COMMAND "${CMAKE_CPACK_COMMAND}" --config "${deb_config}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  DEPENDS ReVudovizazo icon_theme
  COMMENT "Making the Debian package"
  USES_TERMINAL)
