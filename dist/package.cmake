# `make package`: a Debian package of what `cmake --install` installs.
# The dependencies on the Qt, ICU and libjpeg runtime packages are worked
# out by dpkg-shlibdeps from the linked libraries. The MIME database, the
# menus and the icon cache are refreshed by the triggers of the Debian
# packages that own them, so the package needs no scripts of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvora developers <kelvora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "marking named places on a picture of a map")
# Lines of the long description as Debian wants them: under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Kelvora opens a map picture (bitmap, JPEG, GIF, icon or metafile) and"
  "keeps beside it a base of named points in picture pixels, saved as"
  ".Lorvet files. kelvora-base inspects, checks, converts, exports (CSV,"
  "GeoJSON, JSON) and merges bases without a display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
