# Part of cmake --install (see install.cmake), before anything is installed: notes in
# SONORBIT_CREATED_DIRS (relative to the prefix) the folders on the way to each of
# SONORBIT_INSTALL_DIRS that do not exist yet, which the install is about to make.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(SONORBIT_CREATED_DIRS "")
foreach(dir IN LISTS SONORBIT_INSTALL_DIRS)
  set(partial "")
  string(REPLACE "/" ";" pieces "${dir}")
  foreach(piece IN LISTS pieces)
    string(APPEND partial "${piece}/")
    if(NOT IS_DIRECTORY "${root}/${partial}")
      list(APPEND SONORBIT_CREATED_DIRS "${partial}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES SONORBIT_CREATED_DIRS)
