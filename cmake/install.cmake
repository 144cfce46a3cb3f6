# cmake --install BUILD --prefix PREFIX installs Sonorbit as a desktop program:
#   PREFIX/lib/sonorbit/Sonorbit        the program, with data beside it for screenshots: in a
#                                       prefix in the installing user's home a link to the
#                                       Sonorbit folder in their pictures folder (made if
#                                       missing), elsewhere an empty data/ folder
#   PREFIX/lib/sonorbit/uninstall       removes what the install put under PREFIX, as listed in
#   PREFIX/lib/sonorbit/installed-files (paths relative to PREFIX)
#   PREFIX/bin/sonorbit                 the command: a relative symbolic link to the program
#                                       (the data root follows the real executable)
#   PREFIX/share/applications/sonorbit.desktop
#   PREFIX/share/icons/hicolor/NxN/apps/sonorbit.png and .../scalable/apps/sonorbit.svg
#   PREFIX/share/man/man1/sonorbit.1
# Nothing is written into the build folder, so whoever can read it can install from it (a build
# made as root, installed by a user). The data/ folder belongs to whoever installs: under a
# system-wide prefix ordinary users cannot save screenshots there (the program's one data
# folder beside it serves every user alike).
# Included last by the top-level CMakeLists.txt: its final rule ends the install.
include(GNUInstallDirs)
set(SONORBIT_PROGRAM_DIR lib/sonorbit)
# Drawn by scripts/make-icons, which writes them into share/icons/hicolor.
set(SONORBIT_ICON_SIZES 16 24 32 48 64 128 256)

set(icon_dirs "")
foreach(size IN LISTS SONORBIT_ICON_SIZES)
  list(APPEND icon_dirs ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
list(APPEND icon_dirs ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(install_dirs ${CMAKE_INSTALL_BINDIR} ${SONORBIT_PROGRAM_DIR}/data
    ${CMAKE_INSTALL_DATADIR}/applications ${icon_dirs} ${CMAKE_INSTALL_MANDIR}/man1)

# First where screenshots go, known only when installing (--prefix may differ from the
# configured one, and the user installing decides whose pictures folder it is); then the
# folders that do not exist yet are noted, so the uninstall removes those it made and no others.
install(CODE "
  set(SONORBIT_PROGRAM_DIR [[${SONORBIT_PROGRAM_DIR}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/InstallPictures.cmake]])
  sonorbit_pictures_folder()
  set(SONORBIT_INSTALL_DIRS [[${install_dirs}]])
  if(NOT SONORBIT_PICTURES STREQUAL \"\")
    list(REMOVE_ITEM SONORBIT_INSTALL_DIRS [[${SONORBIT_PROGRAM_DIR}/data]])
    list(APPEND SONORBIT_INSTALL_DIRS [[${SONORBIT_PROGRAM_DIR}]])
  endif()
  include([[${PROJECT_SOURCE_DIR}/cmake/InstallFolders.cmake]])")

install(TARGETS Sonorbit RUNTIME DESTINATION ${SONORBIT_PROGRAM_DIR})
# The folder (or the link) alone: the checkout's own screenshots are not installed.
install(CODE "sonorbit_install_data()")
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/uninstall.sh
        DESTINATION ${SONORBIT_PROGRAM_DIR} RENAME uninstall)

# Relative, so a staged (DESTDIR) or moved installation still finds the program. Made where it
# is installed, not in the build folder.
file(RELATIVE_PATH program_from_command /${CMAKE_INSTALL_BINDIR} /${SONORBIT_PROGRAM_DIR}/Sonorbit)
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sonorbit\")
  message(STATUS \"Installing: \${link}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK [[${program_from_command}]] \"\${link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")

# The menu entry starts the command by its full path, known only when installing (--prefix
# may differ from the configured one): a launcher then finds it even when PREFIX/bin is not
# on the desktop session's PATH, as ~/.local/bin often is not until the next login.
install(CODE "
  set(SONORBIT_DESKTOP_TEMPLATE [[${PROJECT_SOURCE_DIR}/share/applications/sonorbit.desktop.in]])
  set(SONORBIT_COMMAND_DIR [[${CMAKE_INSTALL_BINDIR}]])
  set(SONORBIT_APPLICATIONS_DIR [[${CMAKE_INSTALL_DATADIR}/applications]])")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)

foreach(size IN LISTS SONORBIT_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/share/icons/hicolor/${size}x${size}/apps/sonorbit.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/share/icons/hicolor/scalable/apps/sonorbit.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/share/man/man1/sonorbit.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Last: the list the uninstall reads, under the prefix. CMake would then write its own list of
# the installed files into the build folder, which fails where that folder cannot be written
# although everything is installed; the install ends here instead (return() leaves the
# install script), and installed-files takes that list's place.
install(CODE "
  include([[${PROJECT_SOURCE_DIR}/cmake/InstallManifest.cmake]])
  return()")
