# Installation layout and the Debian package (`cpack -G DEB` in the build folder).
# Included from the top-level CMakeLists.txt after the targets exist.
#   /usr/bin/corvane                           the binary
#   /usr/share/corvane/public/                 the dashboard
#   /usr/share/corvane/config.example.yml      the package's example: installed as
#                                              /etc/corvane/config.yml by setup-workdir through ucf;
#                                              listens on 127.0.0.1 only
#   /usr/share/corvane/setup-workdir           makes the user and a working directory (postinst)
#   /usr/share/corvane/check-config            the units' ExecCondition
#   /usr/share/corvane/grafana-dashboard.json  for Grafana over the metrics
#   /usr/share/corvane/prometheus-rules.yml    alerting rules for Prometheus
#   /lib/systemd/system/corvane.service        the service, run from /var/lib/corvane
#   /lib/systemd/system/corvane@.service       one per game server, run from /var/lib/corvane/NAME
#   /usr/share/doc/corvane/                    copyright, changelog.gz (a native package's),
#                                              README.md and docs/ (the manual)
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

# The package's example is the repository's, made fit for a production host: the dashboard on
# this machine only, no demo RCON password, name or address (the dashboard hides what is empty),
# and the log without the two debug lines of every poll. A heading says what to edit.
file(READ ${CMAKE_SOURCE_DIR}/config.example.yml example)
foreach(pair
        "Copy this file to config.yml in the working directory|The service reads /etc/corvane/config.yml (an instance NAME.yml)"
        "host: \"0.0.0.0\"|host: \"127.0.0.1\"  # this machine only: \"0.0.0.0\" opens it to every address"
        "host: \"127.0.0.1\"\n  # integer, no default|host: \"127.0.0.1\"  # EDIT: the game server's host\n  # integer, no default"
        "port: 25575|port: 25575  # EDIT: rcon.port of the game server's server.properties"
        "password: \"corvane-demo\"|password: \"\"  # EDIT: rcon.password of the game server's server.properties"
        "name: \"Corvane demo\"|name: \"\"  # e.g. \"Survival\": the dashboard's title"
        "address: \"play.example.org\"|address: \"\"  # e.g. \"play.example.org\": where players connect"
        "website: \"https://example.org\"|website: \"\""
        "description: \"A simulated game server for the demo\"|description: \"\""
        "level: debug|level: info  # debug adds two lines every 5 s (about 35,000 a day)")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${example}" "${from}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "config.example.yml no longer holds ${from}")
  endif()
  string(REPLACE "${from}" "${to}" example "${example}")
endforeach()
set(example "# Corvane's configuration, as the package installs it. Edit the lines marked EDIT (the game
# server's RCON: enable-rcon=true, rcon.port and rcon.password in its server.properties), and
# server_info and warn to taste; then start the service: sudo systemctl restart corvane
# (for an instance made by setup-workdir NAME: sudo systemctl enable --now corvane@NAME).
# Until the file is edited, the service is skipped at each start.
#
${example}")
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
# README.md, and the manual in docs/ (the units' Documentation= names docs/packaging.md).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${generated}/changelog.gz
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION share/doc/corvane)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/corvane/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.yml" PATTERN "*.env" PATTERN "*.png")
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
in SQLite, it sends alerts when the server goes offline or slows down (to
DingTalk, Feishu, WeCom, Discord, Slack, Telegram, ntfy, any webhook, or
whatever Apprise reaches), and it serves a web dashboard, a JSON API, a
WebSocket history feed and, when configured, Prometheus metrics.
.
The service starts once /etc/corvane/config.yml names the game server;
corvane@NAME runs one more Corvane per game server on the same host.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser for the service account, ucf for /etc/corvane/config.yml, media-types for the MIME
# table of the static pages.
# libcurl4 and libssl3 are loaded when the robot first sends, not linked, so dpkg-shlibdeps does
# not see them: libcurl.so.4 (7.85 for CURLOPT_PROTOCOLS_STR) and libcrypto.so.3.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "adduser, ucf, media-types, ca-certificates, libcurl4 (>= 7.85.0), libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
