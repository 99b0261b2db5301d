# Installation, uninstallation and the Debian package.
#
# Included from the top-level CMakeLists.txt. The same file also runs in script mode
# (cmake -DLINETALLY_MANIFEST=<file> -P Packaging.cmake) as the uninstaller: it removes
# every file that the list of installed files names.
#
# That list is our own, <build>/installed-files.txt, not CMake's install_manifest.txt: the
# latter leaves out DESTDIR, and every CPack run overwrites it with the package's paths
# (/usr/bin/linetally, ...), so removing what it lists could delete another installation.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT LINETALLY_MANIFEST OR NOT EXISTS "${LINETALLY_MANIFEST}")
    message(FATAL_ERROR "uninstall: no list of installed files '${LINETALLY_MANIFEST}' (nothing was installed from this build)")
  endif()
  file(STRINGS "${LINETALLY_MANIFEST}" installed_files)
  set(failed "")
  foreach(path IN LISTS installed_files)
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
      if(IS_SYMLINK "${path}" OR EXISTS "${path}")
        list(APPEND failed "${path}")
      endif()
    else()
      message(STATUS "Already gone: ${path}")
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "uninstall: could not remove: ${failed}")
  endif()
  return()
endif()

include(GNUInstallDirs)

# Installing and packaging copy what is built; they never start a build of their own (the
# front-end Makefile builds first). So packaging a finished tree, as the tests do, cannot
# rebuild it underneath a running test suite.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# ---- install rules -------------------------------------------------------------------------
install(TARGETS linetally RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LINETALLY_DOC_DIR}/linetally.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${LINETALLY_DOC_DIR}/copyright ${LINETALLY_DOC_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(LINETALLY_DASK)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/dist/linetally-dask DESTINATION ${CMAKE_INSTALL_BINDIR})
  # linetally-dask is described in linetally's manual page.
  file(CREATE_LINK linetally.1.gz ${LINETALLY_DOC_DIR}/linetally-dask.1.gz SYMBOLIC)
  install(FILES ${LINETALLY_DOC_DIR}/linetally-dask.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/linetally.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/completions/linetally.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME linetally)

# ---- desktop integration: icon, AppStream record, zsh and fish completions -----------------
# The icon files are drawn at build time (icon/); the AppStream record takes its version from
# the project and its release date from the changelog's top release (cmake/Release.cmake). Its id is reverse-DNS, as AppStream wants; the desktop entry
# keeps its name and is named as the record's launchable.
set(LINETALLY_APPSTREAM_ID "io.github.linetally.linetally")
set(LINETALLY_HOMEPAGE "https://github.com/linetally/linetally" CACHE STRING
    "Where the project is published; the AppStream record links it and its screenshot")
set(LINETALLY_METAINFO ${CMAKE_BINARY_DIR}/${LINETALLY_APPSTREAM_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/docs/linetally.metainfo.xml.in ${LINETALLY_METAINFO} @ONLY)
install(FILES ${LINETALLY_METAINFO} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
foreach(size IN LISTS LINETALLY_ICON_SIZES)
  install(FILES ${LINETALLY_ICON_DIR}/${size}x${size}/apps/linetally.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/completions/_linetally
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${CMAKE_SOURCE_DIR}/completions/linetally.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# ---- list of installed files --------------------------------------------------------------
# Runs after the rules above: records the files just installed with their real location
# (DESTDIR included). Packaging stages into a _CPack_Packages directory and is not recorded,
# so it never replaces the record of a real installation.
set(LINETALLY_INSTALLED_LIST ${CMAKE_BINARY_DIR}/installed-files.txt)
set(record_installed_files [[
  if(NOT "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" MATCHES "/_CPack_Packages/")
    set(linetally_installed "")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      string(APPEND linetally_installed "$ENV{DESTDIR}${file}\n")
    endforeach()
    file(WRITE "@LINETALLY_INSTALLED_LIST@" "${linetally_installed}")
  endif()
]])
string(CONFIGURE "${record_installed_files}" record_installed_files @ONLY)
install(CODE "${record_installed_files}")

# ---- uninstall -----------------------------------------------------------------------------
# Removes what the last `cmake --install` of this build tree wrote.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DLINETALLY_MANIFEST=${LINETALLY_INSTALLED_LIST}
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Removing the installed files"
  VERBATIM)

# ---- Debian package ------------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "linetally")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "linetally developers")
set(CPACK_PACKAGE_CONTACT "${LINETALLY_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "count the distinct lines of a file with their frequencies")
# CPack indents each line by one blank; Debian wants them all under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
linetally prints one row per distinct line of a file or of standard input,
most frequent first or alphabetically, with a summary on standard error.
Started without arguments on an X display it opens a window that offers
the same counting.]])
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps works out the exact library versions; without it, name the libraries the
# binary links (libX11, libxxhash, PCRE2, the decompression libraries and the C and C++ runtimes).
find_program(LINETALLY_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LINETALLY_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libx11-6, libxxhash0, libpcre2-8-0, libisal2, libzstd1, liblzma5, libbz2-1.0")
endif()
# linetally-dask runs on Dask's distributed scheduler; linetally itself needs nothing of it.
if(LINETALLY_DASK)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-distributed")
endif()
include(CPack)

# ---- screenshot for the documentation ------------------------------------------------------
# Needs an X display (`make screenshot` starts a private one). The environment is cleared of
# the toolkit's variables so that the picture depends on the command line alone.
add_custom_target(screenshot
  COMMAND ${CMAKE_COMMAND} -E env --unset=PLAINKIT_THEME --unset=PLAINKIT_RENDER_MODE
          --unset=PLAINKIT_ROUNDED --unset=PLAINKIT_NO_CACHE
          $<TARGET_FILE:linetally> --theme tokyo-night --screenshot ${CMAKE_SOURCE_DIR}/docs/screenshot.png
  DEPENDS linetally
  COMMENT "Capturing the window into docs/screenshot.png"
  VERBATIM)
