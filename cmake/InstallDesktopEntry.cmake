# Part of cmake --install (see install.cmake): writes the menu entry with the installed
# command's full path and installs it. Given: SONORBIT_DESKTOP_TEMPLATE, SONORBIT_DESKTOP_ENTRY
# (the file written), SONORBIT_COMMAND_DIR and SONORBIT_APPLICATIONS_DIR (under the prefix).
set(command "${CMAKE_INSTALL_PREFIX}/${SONORBIT_COMMAND_DIR}/sonorbit")

# TryExec is a plain string value: only a backslash needs its escape.
string(REPLACE "\\" "\\\\" SONORBIT_TRY_EXEC "${command}")

# Exec takes the path as one quoted argument (a home folder may hold spaces): inside the
# quotes " ` $ and \ get a backslash; then the value's own escaping doubles every backslash,
# and % is doubled so it is no field code.
set(argument "${command}")
foreach(reserved "\\" "\"" "`" "$")
  string(REPLACE "${reserved}" "\\${reserved}" argument "${argument}")
endforeach()
string(REPLACE "\\" "\\\\" SONORBIT_EXEC "\"${argument}\"")
string(REPLACE "%" "%%" SONORBIT_EXEC "${SONORBIT_EXEC}")

configure_file("${SONORBIT_DESKTOP_TEMPLATE}" "${SONORBIT_DESKTOP_ENTRY}" @ONLY)
file(INSTALL "${SONORBIT_DESKTOP_ENTRY}"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${SONORBIT_APPLICATIONS_DIR}")
