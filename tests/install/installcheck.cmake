# Installs the build into a staging folder, as a package build does, and
# checks what landed there: the files and nothing else, the desktop entry,
# the MIME type and the manual page by the desktop's own tools when they
# are present, and the installed tool at work.
# Run as: cmake -DBUILD_DIR=... -DSTAGING=... -DMIMECHECK=... -P installcheck.cmake
foreach(var BUILD_DIR STAGING MIMECHECK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGING}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGING}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
set(root "${STAGING}/usr")

set(expected
  bin/kelvora
  bin/kelvora-base
  share/applications/kelvora.desktop
  share/icons/hicolor/scalable/apps/kelvora.svg
  share/kelvora/examples/isle-of-kelvora-places.csv
  share/kelvora/examples/isle-of-kelvora.Lorvet
  share/kelvora/examples/isle-of-kelvora.jpg
  share/man/man1/kelvora-base.1
  share/mime/packages/kelvora.xml)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${root}" "${STAGING}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  message(FATAL_ERROR "Installed under /usr:\n  ${installed}")
endif()

# The installed tool runs and finds the installed example sound.
execute_process(COMMAND ${root}/bin/kelvora-base check ${root}/share/kelvora/examples/isle-of-kelvora.Lorvet
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kelvora-base check of the example: ${rc} ${out}${err}")
endif()

# The desktop entry names what is installed beside it. (A match's groups
# are read in a later if(): ${} is expanded before its own match runs.)
file(READ "${root}/share/applications/kelvora.desktop" entry)
file(READ "${root}/share/mime/packages/kelvora.xml" types)
foreach(key Exec Icon MimeType)
  if(NOT entry MATCHES "\n${key}=([^ ;\n]+)")
    message(FATAL_ERROR "The desktop entry has no ${key}=")
  endif()
  set(${key} "${CMAKE_MATCH_1}")
endforeach()
if(NOT EXISTS "${root}/bin/${Exec}")
  message(FATAL_ERROR "Exec= names no installed program: ${Exec}")
endif()
if(NOT EXISTS "${root}/share/icons/hicolor/scalable/apps/${Icon}.svg")
  message(FATAL_ERROR "Icon= names no installed icon: ${Icon}")
endif()
if(NOT types MATCHES "type=\"${MimeType}\"")
  message(FATAL_ERROR "MimeType= names no installed MIME type: ${MimeType}")
endif()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${root}/share/applications/kelvora.desktop
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR "${out}${err}" MATCHES "error|warning")
    message(FATAL_ERROR "desktop-file-validate: ${out}${err}")
  endif()
else()
  message(WARNING "desktop-file-validate is not installed: the desktop entry is not validated")
endif()

# The database a desktop reads is built from the package file; then Qt's
# reading of it stands for a file manager's.
find_program(UPDATE_MIME_DATABASE update-mime-database)
if(UPDATE_MIME_DATABASE)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${root}/share XDG_DATA_HOME=${STAGING}/no-home
            ${UPDATE_MIME_DATABASE} ${root}/share/mime
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${err}" STREQUAL "")
    message(FATAL_ERROR "update-mime-database: ${out}${err}")
  endif()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${root}/share XDG_DATA_HOME=${STAGING}/no-home
          ${MIMECHECK} ${root}/share/kelvora/examples/isle-of-kelvora.Lorvet
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "MIME type of base files: ${out}${err}")
endif()

find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${root}/share/man/man1/kelvora-base.1
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${err}" STREQUAL "")
    message(FATAL_ERROR "groff on the manual page: ${err}")
  endif()
endif()
