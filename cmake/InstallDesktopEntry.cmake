# Part of cmake --install (see install.cmake): writes the menu entry, with the installed
# command's full path, straight where it is installed. Given: SONORBIT_DESKTOP_TEMPLATE,
# SONORBIT_COMMAND_DIR and SONORBIT_APPLICATIONS_DIR (under the prefix).
set(command "${CMAKE_INSTALL_PREFIX}/${SONORBIT_COMMAND_DIR}/sonorbit")

# Exec takes a path as one quoted argument (a home folder may hold spaces): inside the quotes
# " ` $ and \ get a backslash.
function(sonorbit_quoted_argument text result)
  foreach(reserved "\\" "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" text "${text}")
  endforeach()
  set(${result} "\"${text}\"" PARENT_SCOPE)
endfunction()

if(NOT command MATCHES "%")
  sonorbit_quoted_argument("${command}" exec)
else()
  # A % must be written %%, which is undefined inside a quoted argument, and a launcher checks
  # that the program exists before it undoes %%: GLib then refuses the entry. So sh starts the
  # command instead, from the pieces between the percent signs, each quoted, and an unquoted
  # %% for each sign, all joined again ("$*" with an empty IFS).
  sonorbit_quoted_argument([[IFS=; exec "$*"]] script)
  set(exec "/bin/sh -c ${script} sh")
  set(rest "${command}")
  string(FIND "${rest}" "%" at)
  while(NOT at EQUAL -1)
    string(SUBSTRING "${rest}" 0 ${at} piece)
    math(EXPR after "${at} + 1")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    if(NOT piece STREQUAL "")
      sonorbit_quoted_argument("${piece}" piece)
      string(APPEND exec " ${piece}")
    endif()
    string(APPEND exec " %%")
    string(FIND "${rest}" "%" at)
  endwhile()
  if(NOT rest STREQUAL "")
    sonorbit_quoted_argument("${rest}" rest)
    string(APPEND exec " ${rest}")
  endif()
endif()
# Then the value's own escaping doubles every backslash; TryExec is a plain value that needs
# only that.
string(REPLACE "\\" "\\\\" SONORBIT_EXEC "${exec}")
string(REPLACE "\\" "\\\\" SONORBIT_TRY_EXEC "${command}")

file(READ "${SONORBIT_DESKTOP_TEMPLATE}" template)
string(CONFIGURE "${template}" entry @ONLY)
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${SONORBIT_APPLICATIONS_DIR}")
set(path "${destination}/sonorbit.desktop")
message(STATUS "Installing: ${path}")
file(MAKE_DIRECTORY "${destination}")
file(REMOVE "${path}")
file(WRITE "${path}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
