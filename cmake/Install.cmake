# What "cmake --install" puts where: the layout of the Debian package
# (debian/), every path from this cache.
#
#   QP_PACKAGE_HELPER_DIR   the helper and pam-quillpost.so side by side, as
#                           the application's bundle keeps them; the
#                           package's maintainer scripts run "--install" from
#                           there, which copies both into QP_TOOLS_DIR
#   QP_LAUNCHCTL            the service supervisor, for machines without
#                           systemd (component "supervisor", which
#                           scripts/run installs alone)
#   bin                     quillpost-ipp-server, quillpost-codesign
#   sbin                    quillpost-printer-helper and
#                           quillpost-launchctl, links to the programs in
#                           QP_PACKAGE_HELPER_DIR and at QP_LAUNCHCTL
#   man                     the four manual pages in man/
include(GNUInstallDirs)

set(QP_PACKAGE_HELPER_DIR "/usr/libexec/quillpost" CACHE PATH
    "Where a package puts the helper and its PAM module for its installer to copy from")
get_filename_component(_qp_package_dir "${QP_PACKAGE_HELPER_DIR}" ABSOLUTE)
get_filename_component(_qp_tools_dir "${QP_TOOLS_DIR}" ABSOLUTE)
if(_qp_package_dir STREQUAL _qp_tools_dir)
  # The installer would copy the components onto themselves, and an
  # uninstallation would take the package's own files away.
  message(FATAL_ERROR "QP_PACKAGE_HELPER_DIR must not be the tools directory QP_TOOLS_DIR")
endif()

install(TARGETS quillpost-ipp-server quillpost-codesign RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quillpost-printer-helper RUNTIME DESTINATION ${QP_PACKAGE_HELPER_DIR})
install(TARGETS pam_quillpost LIBRARY DESTINATION ${QP_PACKAGE_HELPER_DIR})

# The administrator's command, where administrators look for it; the link
# leaves the program beside its PAM module, where "--install" finds it.
file(RELATIVE_PATH _qp_helper_link_target "${CMAKE_INSTALL_FULL_SBINDIR}"
     "${QP_PACKAGE_HELPER_DIR}/quillpost-printer-helper")
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_SBINDIR}\")
  file(CREATE_LINK \"${_qp_helper_link_target}\"
       \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_SBINDIR}/quillpost-printer-helper\" SYMBOLIC)")

# The helper runs the service manager at QP_LAUNCHCTL. Where launchd does
# not exist, "cmake --install <tree> --component supervisor" places ours
# there; a full installation also links it into sbin under its own name,
# the name of its manual page.
if(NOT APPLE)
  get_filename_component(_launchctl_dir "${QP_LAUNCHCTL}" DIRECTORY)
  get_filename_component(_launchctl_name "${QP_LAUNCHCTL}" NAME)
  install(PROGRAMS $<TARGET_FILE:quillpost-launchctl> DESTINATION "${_launchctl_dir}"
          RENAME "${_launchctl_name}" COMPONENT supervisor)
  file(RELATIVE_PATH _qp_launchctl_link_target "${CMAKE_INSTALL_FULL_SBINDIR}" "${QP_LAUNCHCTL}")
  install(CODE "
    file(CREATE_LINK \"${_qp_launchctl_link_target}\"
         \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_SBINDIR}/quillpost-launchctl\" SYMBOLIC)")
endif()

# The pages of the helper and the supervisor name this build's paths.
set(QP_MAN_PAGES ${PROJECT_SOURCE_DIR}/man/quillpost-ipp-server.1
    ${PROJECT_SOURCE_DIR}/man/quillpost-codesign.1)
foreach(page quillpost-printer-helper.8 quillpost-launchctl.8)
  configure_file(man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  list(APPEND QP_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page})
endforeach()
foreach(page ${QP_MAN_PAGES})
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section "${page}")
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
# Each page as man-db formats it, with groff's warnings on: any warning fails.
add_test(NAME man.PagesFormatWithoutWarnings
         COMMAND ${PROJECT_SOURCE_DIR}/man/check-pages ${QP_MAN_PAGES})
