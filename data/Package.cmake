# The Debian package, made by CPack from the install rules (make package; or cpack -G DEB in the
# build folder): runtime dependencies derived by dpkg-shlibdeps, the typeface inside, the
# copyright file and changelog where Debian's policy puts them.
set(SPOTLUMEN_PACKAGE_MAINTAINER "The Spotlumen developers <maintainers@spotlumen.org>" CACHE STRING
  "Maintainer of the Debian package")

# /usr/share/doc/spotlumen/copyright in the machine-readable format, with the typeface's licence in
# full (Debian has no common copy of it): every line indented, empty lines as " .".
file(READ "${PROJECT_SOURCE_DIR}/data/IBMPlexSansThai-LICENSE.txt" ofl)
string(REPLACE "\r" "" ofl "${ofl}")
string(STRIP "${ofl}" ofl)
string(REGEX REPLACE "[ \t]+\n" "\n" ofl "${ofl}")
string(REPLACE "\n" "\n " ofl " ${ofl}")
string(REGEX REPLACE "\n \n" "\n .\n" ofl "${ofl}")
string(REGEX REPLACE "\n \n" "\n .\n" ofl "${ofl}")
set(SPOTLUMEN_OFL_TEXT "${ofl}")
configure_file("${PROJECT_SOURCE_DIR}/data/copyright.in" "${CMAKE_BINARY_DIR}/data/copyright" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/data/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

find_program(SPOTLUMEN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/data/changelog.gz"
  COMMAND "${SPOTLUMEN_GZIP}" -9 -n -c "${PROJECT_SOURCE_DIR}/data/changelog" > "${CMAKE_BINARY_DIR}/data/changelog.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/data/changelog"
  COMMENT "Compressing the changelog")
add_custom_target(spotlumen-changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/data/changelog.gz")
add_dependencies(spotlumen-data spotlumen-changelog)
install(FILES "${CMAKE_BINARY_DIR}/data/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME spotlumen)
set(CPACK_PACKAGE_VENDOR "The Spotlumen developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${SPOTLUMEN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pointer halo, click markers and zoom lens for presenters")
set(CPACK_PACKAGE_DESCRIPTION
  "Spotlumen shows the audience where the pointer is, on every monitor of an
X11 desktop: a translucent halo around the pointer, a ripple and a marker
at every click, a freeze mode in which clicks place numbered markers
instead of reaching the programs below, and a zoom lens that magnifies the
screen around the pointer, live.

It lives in the system tray. Alt+1, Alt+2 and Alt+3 switch the halo, freeze
mode and the lens from any program; the control panel is in Thai.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The agents inside the compositors are packages of their own: the KWin effect
# (spotlumen-kwin-effect), bound to the exact KWin it was built for (KWin loads no other), and the
# GNOME Shell extension (spotlumen-gnome-extension); each with its own copyright and changelog.
set(agent_components)
if(TARGET kwin_spotlumen)
  add_dependencies(spotlumen-data kwin_spotlumen)  # make install and make package build it too
  install(FILES "${CMAKE_BINARY_DIR}/data/copyright" "${CMAKE_BINARY_DIR}/data/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/spotlumen-kwin-effect" COMPONENT kwin)
  list(APPEND agent_components kwin)
  set(CPACK_COMPONENT_KWIN_GROUP kwin)
  set(CPACK_DEBIAN_KWIN_PACKAGE_NAME spotlumen-kwin-effect)
  set(CPACK_DEBIAN_KWIN_PACKAGE_SECTION kde)
  set(CPACK_DEBIAN_KWIN_DESCRIPTION "Spotlumen's KWin effect, for Plasma on Wayland
On a Plasma Wayland session only KWin can see the pointer and its clicks,
draw above every window and read the screen: this effect does that for
Spotlumen, which decides everything it draws. Log out and in again after
installing it, since KWin lists its effects when it starts.")
  if(SPOTLUMEN_KWIN_PACKAGE_VERSION)
    set(CPACK_DEBIAN_KWIN_PACKAGE_DEPENDS "kwin-common (= ${SPOTLUMEN_KWIN_PACKAGE_VERSION}), spotlumen (= ${PROJECT_VERSION})")
  endif()
endif()
if(TARGET spotlumen-gnome-extension)
  add_dependencies(spotlumen-data spotlumen-gnome-extension)
  install(FILES "${CMAKE_BINARY_DIR}/data/copyright" "${CMAKE_BINARY_DIR}/data/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/spotlumen-gnome-extension" COMPONENT gnome-extension)
  list(APPEND agent_components gnome-extension)
  set(CPACK_COMPONENT_GNOME-EXTENSION_GROUP gnome)
  set(CPACK_DEBIAN_GNOME_PACKAGE_NAME spotlumen-gnome-extension)
  set(CPACK_DEBIAN_GNOME_PACKAGE_SECTION gnome)
  set(CPACK_DEBIAN_GNOME_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_GNOME_PACKAGE_DEPENDS "gnome-shell (>= 43), spotlumen (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_GNOME_DESCRIPTION "Spotlumen's GNOME Shell extension, for GNOME on Wayland
On a GNOME Wayland session only the Shell can see the pointer and its
clicks, draw above every window and read the screen: this extension does
that for Spotlumen, which decides everything it draws. Enable it with
gnome-extensions enable ${SPOTLUMEN_GNOME_UUID}, then log out and in again.")
endif()
if(agent_components)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified ${agent_components})
  if(SPOTLUMEN_INSTALL_AUTOSTART)
    list(APPEND CPACK_COMPONENTS_ALL autostart)
  endif()
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENT_UNSPECIFIED_GROUP program)
  set(CPACK_COMPONENT_AUTOSTART_GROUP program)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME spotlumen)
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
endif()
# The system-wide autostart entry, when the package has it, is the administrator's to change or
# remove: a conffile, which dpkg keeps through upgrades and removes on a purge.
if(SPOTLUMEN_INSTALL_AUTOSTART AND SPOTLUMEN_AUTOSTART_ENTRY MATCHES "^/etc/")
  file(WRITE "${CMAKE_BINARY_DIR}/data/conffiles" "${SPOTLUMEN_AUTOSTART_ENTRY}\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/data/conffiles")
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/data/conffiles")
endif()
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
