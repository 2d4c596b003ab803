# Identifiers and the helper's path table are fixed at build time and baked
# into every component through one generated header. Tests configure a build
# of their own with every path under a private root.

set(QP_APP_IDENTIFIER "app.quillpost.desktop" CACHE STRING "Application bundle identifier")
set(QP_SIGNING_TEAM_IDENTIFIER "QP7K2M9X4A" CACHE STRING "Ten-character signing team identifier")
set(QP_BUILD_NUMBER "4" CACHE STRING "Release build number (CFBundleVersion)")

# The certificate every component's signature must chain to ("anchor apple
# generic" here). Empty: no client or component can be trusted.
set(QP_TRUST_ANCHOR "" CACHE FILEPATH "PEM certificate the code signatures chain to")
set(QP_TRUST_ANCHOR_PEM "")
if(QP_TRUST_ANCHOR)
  file(READ "${QP_TRUST_ANCHOR}" QP_TRUST_ANCHOR_PEM)
endif()

set(QP_SUPPORT_DIR "/var/lib/quillpost-printer" CACHE PATH "Helper support directory")
set(QP_TOOLS_DIR "/usr/libexec/quillpost/${QP_APP_IDENTIFIER}" CACHE PATH "Installed helper tools directory")
set(QP_LAUNCH_DAEMONS_DIR "/etc/quillpost/launchd" CACHE PATH "Launch daemon definitions directory")
set(QP_HELPER_SOCKET "/run/${QP_APP_IDENTIFIER}.printer-helper.sock" CACHE FILEPATH "Helper socket")
set(QP_CUPS_SOCKET "/run/cups/cups.sock" CACHE FILEPATH "Printing system socket")
set(QP_LPADMIN "/usr/sbin/lpadmin" CACHE FILEPATH "lpadmin")
set(QP_LSOF "/usr/bin/lsof" CACHE FILEPATH "lsof")
# Outside the tools directory, which an uninstallation removes.
set(QP_LAUNCHCTL "/usr/libexec/quillpost/launchctl" CACHE FILEPATH "launchctl or our supervisor")
set(QP_PAM_CONFIG "/etc/pam.d/quillpost-ipp" CACHE FILEPATH "PAM service configuration")
# Where systemd is the running init (it creates QP_SYSTEMD_BOOTED_DIR at
# boot) the daemon is the systemd service quillpost-printer-helper.service,
# whose unit file an installation writes into QP_SYSTEMD_UNIT_DIR.
set(QP_SYSTEMD_UNIT_DIR "/etc/systemd/system" CACHE PATH "Directory of the helper's systemd unit")
set(QP_SYSTEMCTL "/bin/systemctl" CACHE FILEPATH "systemctl")
set(QP_SYSTEMD_BOOTED_DIR "/run/systemd/system" CACHE PATH
    "Directory that exists exactly while systemd is the running init")

execute_process(COMMAND cups-config --serverbin OUTPUT_VARIABLE _serverbin
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR _serverbin STREQUAL "")
  set(_serverbin "/usr/lib/cups")
endif()
set(QP_CUPS_SERVERBIN "${_serverbin}" CACHE PATH "CUPS server-binaries directory")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
