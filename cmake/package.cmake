# Installing and packaging the product program the way Linux desktop programs are: the program in
# bin/, its menu entry and its icon in the hicolor theme, and what Debian asks beside them (the
# copyright file, the changelog, the manual page). Only the product is installed; the demo, the
# tests, the benchmarks and the fuzzers have no install rules.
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

# The changelog drives the release: its latest entry must name this project version, and its
# date is the manual page's.
set(tavlo_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tavlo_changelog})
file(STRINGS ${tavlo_changelog} tavlo_changelog_lines)
list(GET tavlo_changelog_lines 0 tavlo_changelog_head)
if(NOT tavlo_changelog_head MATCHES "^tavlo \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is not a \"tavlo (version) ...\" entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the latest entry is ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
# The trailer line: " -- name <mail>  Thu, 17 Dec 2026 12:00:00 +0000".
set(tavlo_trailer "^ -- .*>  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
set(TAVLO_RELEASE_DATE "")
foreach(line IN LISTS tavlo_changelog_lines)
  if(line MATCHES "${tavlo_trailer}")
    set(tavlo_day ${CMAKE_MATCH_1})
    set(tavlo_year ${CMAKE_MATCH_3})
    set(tavlo_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND tavlo_months ${CMAKE_MATCH_2} tavlo_month)
    if(tavlo_month GREATER_EQUAL 0)
      math(EXPR tavlo_month "${tavlo_month} + 1")
      string(REGEX REPLACE "^([0-9])$" "0\\1" tavlo_month ${tavlo_month})
      string(REGEX REPLACE "^([0-9])$" "0\\1" tavlo_day ${tavlo_day})
      set(TAVLO_RELEASE_DATE "${tavlo_year}-${tavlo_month}-${tavlo_day}")
    endif()
    break()
  endif()
endforeach()
if(NOT TAVLO_RELEASE_DATE)
  message(FATAL_ERROR "packaging/changelog: the latest entry has no \" -- name <mail>  date\" line")
endif()

# gzip -9n: the best compression, as lintian asks, and no name or time stamp in the header, so the
# same sources give the same package bytes.
find_program(TAVLO_GZIP gzip REQUIRED)
function(tavlo_gzip in out)
  execute_process(COMMAND ${TAVLO_GZIP} -9n -c ${in} OUTPUT_FILE ${out} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${in}: ${failed}")
  endif()
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/packaging/tavlo.1.in ${PROJECT_BINARY_DIR}/packaging/tavlo.1
  @ONLY)
tavlo_gzip(${PROJECT_BINARY_DIR}/packaging/tavlo.1 ${PROJECT_BINARY_DIR}/packaging/tavlo.1.gz)
tavlo_gzip(${tavlo_changelog} ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/packaging/tavlo.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tavlo)
# A native package (its version has no Debian revision), so the changelog is changelog.gz.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tavlo)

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
