# Installation layout and the Debian package (`cpack -G DEB` in the build folder).
# Included from the top-level CMakeLists.txt after the targets exist.
#   /usr/bin/corvane                      the binary
#   /usr/share/corvane/public/            the dashboard
#   /usr/share/corvane/config.example.yml copied to /etc/corvane/config.yml on first install
#   /usr/share/corvane/setup-workdir      makes the user and /var/lib/corvane (postinst)
#   /lib/systemd/system/corvane.service   the service, run from /var/lib/corvane
install(TARGETS corvane RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/public/ DESTINATION share/corvane/public)
install(FILES ${CMAKE_SOURCE_DIR}/config.example.yml DESTINATION share/corvane)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/setup-workdir DESTINATION share/corvane)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/corvane.service DESTINATION /lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvane maintainers <corvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game server monitor: RCON polling, SQLite history, DingTalk alerts, web dashboard")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser for the service account, media-types for the MIME table of the static pages.
# libcurl4 and libssl3 are loaded when the robot first sends, not linked, so dpkg-shlibdeps does
# not see them: libcurl.so.4 (7.85 for CURLOPT_PROTOCOLS_STR) and libcrypto.so.3.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "adduser, media-types, ca-certificates, libcurl4 (>= 7.85.0), libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
