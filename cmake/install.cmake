# cmake --install BUILD --prefix PREFIX installs Sonorbit as a desktop program:
#   PREFIX/lib/sonorbit/Sonorbit        the program, with an empty data/ beside it for screenshots
#   PREFIX/bin/sonorbit                 the command: a relative symbolic link to the program
#                                       (the data root follows the real executable)
#   PREFIX/share/applications/sonorbit.desktop, PREFIX/share/icons/hicolor/*/apps/sonorbit.png
#   PREFIX/share/man/man1/sonorbit.1
# The data/ folder belongs to whoever installs: under a system-wide prefix ordinary users cannot
# save screenshots there.
include(GNUInstallDirs)
set(SONORBIT_PROGRAM_DIR lib/sonorbit)

install(TARGETS Sonorbit RUNTIME DESTINATION ${SONORBIT_PROGRAM_DIR})
# The folder alone: the checkout's own screenshots are not installed.
install(DIRECTORY DESTINATION ${SONORBIT_PROGRAM_DIR}/data)

# Relative, so a staged (DESTDIR) or moved installation still finds the program.
file(RELATIVE_PATH program_from_command /${CMAKE_INSTALL_BINDIR} /${SONORBIT_PROGRAM_DIR}/Sonorbit)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ${program_from_command} ${CMAKE_BINARY_DIR}/install/sonorbit SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/sonorbit DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu entry starts the command by its full path, known only when installing (--prefix
# may differ from the configured one): a launcher then finds it even when PREFIX/bin is not
# on the desktop session's PATH, as ~/.local/bin often is not until the next login.
install(CODE "
  set(SONORBIT_DESKTOP_TEMPLATE [[${PROJECT_SOURCE_DIR}/share/applications/sonorbit.desktop.in]])
  set(SONORBIT_DESKTOP_ENTRY [[${CMAKE_BINARY_DIR}/install/sonorbit.desktop]])
  set(SONORBIT_COMMAND_DIR [[${CMAKE_INSTALL_BINDIR}]])
  set(SONORBIT_APPLICATIONS_DIR [[${CMAKE_INSTALL_DATADIR}/applications]])")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)

# The icons are the band's centre of docs/sonorbit.png, made once with ImageMagick:
#   convert docs/sonorbit.png -crop 256x256+384+256 +repage -resize NxN -strip \
#           share/icons/hicolor/NxN/apps/sonorbit.png        (N = 48, 64, 128, 256)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/icons DESTINATION ${CMAKE_INSTALL_DATADIR})
install(FILES ${PROJECT_SOURCE_DIR}/share/man/man1/sonorbit.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
