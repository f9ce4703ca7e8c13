# Installation layout and the Debian package (`cpack -G DEB` in the build folder).
# Included from the top-level CMakeLists.txt after the targets exist.
#   /usr/bin/corvane                           the binary
#   /usr/share/corvane/public/                 the dashboard
#   /usr/share/corvane/config.example.yml      the package's example: copied to /etc/corvane/ by
#                                              setup-workdir; listens on 127.0.0.1 only
#   /usr/share/corvane/setup-workdir           makes the user and a working directory (postinst)
#   /usr/share/corvane/check-config            the units' ExecCondition
#   /usr/share/corvane/grafana-dashboard.json  for Grafana over the metrics
#   /usr/share/corvane/prometheus-rules.yml    alerting rules for Prometheus
#   /lib/systemd/system/corvane.service        the service, run from /var/lib/corvane
#   /lib/systemd/system/corvane@.service       one per game server, run from /var/lib/corvane/NAME
#   /usr/share/doc/corvane/                    copyright, changelog.gz (a native package's)
#   /usr/share/man/man1/corvane.1.gz
set(CORVANE_MAINTAINER "Corvane maintainers <maintainers@users.noreply.c-seed-0452fbe4.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(generated ${CMAKE_BINARY_DIR}/packaging)

# Both units come from one file: the instance's paths carry its name.
function(corvane_unit file WHICH FOR UNIT WORKDIR CONFIG STATEDIR)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/corvane.service.in ${generated}/${file} @ONLY)
endfunction()
corvane_unit(corvane.service "" "" corvane /var/lib/corvane /etc/corvane/config.yml corvane)
corvane_unit(corvane@.service ", one per game server (corvane@NAME)" " for %i" corvane@NAME
             /var/lib/corvane/%i /etc/corvane/%i.yml corvane/%i)

# The package's example is the repository's, with the two values that must not reach a server
# as they are: the dashboard on every address, and the demo's public RCON password.
file(READ ${CMAKE_SOURCE_DIR}/config.example.yml example)
foreach(pair
        "host: \"0.0.0.0\"|host: \"127.0.0.1\"  # this machine only: \"0.0.0.0\" opens it to every address"
        "password: \"corvane-demo\"|password: \"\"  # set it to the server's rcon.password")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${example}" "${from}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "config.example.yml no longer holds ${from}")
  endif()
  string(REPLACE "${from}" "${to}" example "${example}")
endforeach()
file(WRITE ${generated}/config.example.yml "${example}")

# Debian wants these compressed with gzip -9n (no name, no time stamp).
foreach(pair "debian/changelog|changelog.gz" "corvane.1|corvane.1.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/${from}
                  OUTPUT_FILE ${generated}/${to} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/corvane.service.in ${CMAKE_SOURCE_DIR}/config.example.yml
             ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_CURRENT_LIST_DIR}/corvane.1)

install(TARGETS corvane RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/public/ DESTINATION share/corvane/public)
install(FILES ${generated}/config.example.yml
              ${CMAKE_CURRENT_LIST_DIR}/monitoring/grafana-dashboard.json
              ${CMAKE_CURRENT_LIST_DIR}/monitoring/prometheus-rules.yml
        DESTINATION share/corvane)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/setup-workdir ${CMAKE_CURRENT_LIST_DIR}/check-config
        DESTINATION share/corvane)
install(FILES ${generated}/corvane.service ${generated}/corvane@.service
        DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${generated}/changelog.gz
        DESTINATION share/doc/corvane)
install(FILES ${generated}/corvane.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "game server monitor with history, alerts and a dashboard")
# The extended description: CPack puts the summary before it and one blank before each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Corvane watches one game server of the Minecraft kind over RCON: every 5
seconds it reads the players and the TPS, every 10 seconds it stores a sample
in SQLite, it sends DingTalk robot alerts when the server goes offline or
slows down, and it serves a web dashboard, a JSON API, a WebSocket history
feed and, when configured, Prometheus metrics.
.
The service starts once /etc/corvane/config.yml names the game server;
corvane@NAME runs one more Corvane per game server on the same host.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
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
