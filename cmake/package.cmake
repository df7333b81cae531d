# Installing and packaging the product program the way Linux desktop programs are: the program in
# bin/, its menu entry and its icon in the hicolor theme. Only the product is installed; the demo,
# the tests, the benchmarks and the fuzzers have no install rules.
include(GNUInstallDirs)

install(TARGETS tavlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavlo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tavlo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tavlo)

# The theme files icons by pixel size: the size comes from the PNG header (width and height, big
# endian, at byte 16), so a new icon lands in its own folder.
set(tavlo_icon ${PROJECT_SOURCE_DIR}/icons/icon.png)
file(READ ${tavlo_icon} tavlo_icon_header OFFSET 16 LIMIT 8 HEX)
string(SUBSTRING "${tavlo_icon_header}" 0 8 tavlo_icon_width)
string(SUBSTRING "${tavlo_icon_header}" 8 8 tavlo_icon_height)
math(EXPR tavlo_icon_width "0x${tavlo_icon_width}")
math(EXPR tavlo_icon_height "0x${tavlo_icon_height}")
if(NOT tavlo_icon_width EQUAL tavlo_icon_height)
  message(FATAL_ERROR
    "icons/icon.png is ${tavlo_icon_width}x${tavlo_icon_height}; the icon theme wants a square one")
endif()
install(FILES ${tavlo_icon}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${tavlo_icon_width}x${tavlo_icon_width}/apps
  RENAME tavlo.png COMPONENT tavlo)

# `cpack -G DEB` (or the release package preset): a .deb whose dependencies are what the installed
# program links, as dpkg-shlibdeps finds them, so only runtime library packages.
set(CPACK_PACKAGE_NAME tavlo)
set(CPACK_PACKAGE_VENDOR tavlo)
set(CPACK_PACKAGE_CONTACT "tavlo desk <desk@tavlo.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desk client for tavlo print shops")
set(CPACK_PACKAGE_DESCRIPTION [=[
Pulls the shop's print orders from its message queue, prints each file
through the local CUPS server and follows the job until it completes,
fails or stalls. The window is the shop's desk: jobs, statistics,
completed orders and printers.]=])
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
