# Part of cmake --install (see install.cmake), after everything is installed: writes
# PREFIX/SONORBIT_PROGRAM_DIR/installed-files, one path relative to the prefix a line, folders
# with a trailing "/": every file and link installed, the list itself, and the folders the
# install made. What an earlier install into the same prefix listed and is still there stays
# listed, so an uninstall after an update removes the older files and folders too.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(manifest "${root}/${SONORBIT_PROGRAM_DIR}/installed-files")

set(entries "${SONORBIT_PROGRAM_DIR}/installed-files" ${SONORBIT_CREATED_DIRS})
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(RELATIVE_PATH entry "${root}" "${path}")
  list(APPEND entries "${entry}")
endforeach()
if(EXISTS "${manifest}")
  file(STRINGS "${manifest}" earlier)
  foreach(entry IN LISTS earlier)
    if(EXISTS "${root}/${entry}" OR IS_SYMLINK "${root}/${entry}")
      list(APPEND entries "${entry}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES entries)
list(SORT entries)
list(JOIN entries "\n" text)

message(STATUS "Installing: ${manifest}")
file(WRITE "${manifest}" "${text}\n")
