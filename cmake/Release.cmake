# What a release carries besides the program, all made from the one version that project()
# declares: the manual page, the Debian copyright file and changelog, and the source tarball.
#
# Included from the top-level CMakeLists.txt before the install rules, which install the files
# written here into LINETALLY_DOC_DIR.

set(LINETALLY_DOC_DIR ${CMAKE_BINARY_DIR}/docs)
find_program(LINETALLY_GZIP gzip REQUIRED)

# ---- version and release date ----------------------------------------------------------------
# The top release of the changelog must be the project's version; its date dates the manual page.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/scripts/debian-changelog.sh)
file(READ ${CMAKE_SOURCE_DIR}/CHANGELOG.md changelog_text)
string(REGEX MATCH "\n## \\[([0-9][^]\n]*)\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\n"
       top_release "${changelog_text}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the top release is '${CMAKE_MATCH_1}', but CMakeLists.txt declares "
                      "version ${PROJECT_VERSION}; add a section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()
set(LINETALLY_RELEASE_DATE ${CMAKE_MATCH_2})

# ---- maintainer ------------------------------------------------------------------------------
# `make package MAINTAINER="Name <address>"` sets it. The default names the project but has no
# real address, so a package built with it is not one to upload.
set(LINETALLY_DEFAULT_MAINTAINER "linetally developers <linetally@users.noreply.invalid>")
set(LINETALLY_MAINTAINER "${LINETALLY_DEFAULT_MAINTAINER}" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
if(NOT LINETALLY_MAINTAINER MATCHES "^[^<>@\"\\]*[^<>@\"\\ ] <[^<>@\"\\ ]+@[^<>@\"\\ ]+>$")
  message(FATAL_ERROR "LINETALLY_MAINTAINER '${LINETALLY_MAINTAINER}' is not of the form \"Name <address>\" "
                      "(without quotes or backslashes); set it again, e.g. make package MAINTAINER=\"Name <address>\"")
endif()

# Compresses source into destination as Debian wants it: best compression, no name or time
# stamp. The destination is rewritten only when its content changes.
function(linetally_write_gzip source destination)
  execute_process(COMMAND ${LINETALLY_GZIP} -9n -c ${source}
                  OUTPUT_FILE ${destination}.new RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
  configure_file(${destination}.new ${destination} COPYONLY)
  file(REMOVE ${destination}.new)
endfunction()

# ---- manual page -----------------------------------------------------------------------------
# Installed gzip-compressed, as Debian installs manual pages.
configure_file(${CMAKE_SOURCE_DIR}/docs/linetally.1 ${LINETALLY_DOC_DIR}/linetally.1 @ONLY)
linetally_write_gzip(${LINETALLY_DOC_DIR}/linetally.1 ${LINETALLY_DOC_DIR}/linetally.1.gz)

# ---- copyright file --------------------------------------------------------------------------
# The machine-readable Debian form of LICENSE: its copyright line and its text, indented by one
# blank, with " ." for an empty line.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) YEAR HOLDER\" followed by the license text")
endif()
set(LINETALLY_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_body)
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body "${license_body}")
set(LINETALLY_LICENSE_BODY " ${license_body}")
file(CONFIGURE OUTPUT ${LINETALLY_DOC_DIR}/copyright @ONLY CONTENT
[[Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: @LINETALLY_COPYRIGHT@
License: MIT

License: MIT
@LINETALLY_LICENSE_BODY@
]])

# ---- Debian changelog ------------------------------------------------------------------------
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/debian-changelog.sh ${CMAKE_SOURCE_DIR}/CHANGELOG.md
                        ${LINETALLY_MAINTAINER} ${LINETALLY_DOC_DIR}/changelog.gz.new
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "scripts/debian-changelog.sh failed: ${failed}")
endif()
configure_file(${LINETALLY_DOC_DIR}/changelog.gz.new ${LINETALLY_DOC_DIR}/changelog.gz COPYONLY)
file(REMOVE ${LINETALLY_DOC_DIR}/changelog.gz.new)

# ---- source tarball --------------------------------------------------------------------------
# `make dist`: <build>/linetally-<version>.tar.gz from the commit checked out.
add_custom_target(dist
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-dist.sh ${CMAKE_SOURCE_DIR}
          ${PROJECT_NAME}-${PROJECT_VERSION} ${CMAKE_BINARY_DIR}
  COMMENT "Writing the source tarball ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz"
  VERBATIM)
