# cpack runs this after staging each package. For the Debian package it adds
# what a Debian system expects around the program folder under /opt: links in
# /usr/bin, the menu entry, the icon, the man pages and the user unit where
# the desktop and man look for them, the copyright and changelog, and the
# mark that leaves updates to the package manager.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(wurzel "${CPACK_TEMPORARY_DIRECTORY}")
set(ordner "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(inhalt "${wurzel}${ordner}")

file(WRITE "${inhalt}/share/vok-remote/paketverwaltet" "dpkg\n")

function(verweis ziel name)
  get_filename_component(oben "${wurzel}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${oben}")
  file(CREATE_LINK "${ziel}" "${wurzel}/${name}" SYMBOLIC)
endfunction()
verweis("${ordner}/bin/vok-remote" usr/bin/vok-remote)
verweis("${ordner}/bin/vok-helfer" usr/bin/vok-helfer)
verweis("${ordner}/share/applications/vok-remote.desktop" usr/share/applications/vok-remote.desktop)
verweis("${ordner}/share/icons/hicolor/scalable/apps/vok-remote.svg"
        usr/share/icons/hicolor/scalable/apps/vok-remote.svg)
verweis("${ordner}/lib/systemd/user/vok-remote.service" usr/lib/systemd/user/vok-remote.service)
foreach(seite man1/vok-remote.1.gz man1/vok-helfer.1.gz de/man1/vok-remote.1.gz de/man1/vok-helfer.1.gz)
  verweis("${ordner}/share/man/${seite}" usr/share/man/${seite})
endforeach()

file(MAKE_DIRECTORY "${wurzel}/usr/share/lintian/overrides")
file(COPY_FILE "${CPACK_VOK_QUELLEN}/paket/debian/lintian-overrides" "${wurzel}/usr/share/lintian/overrides/vok-remote")

set(doc "${wurzel}/usr/share/doc/vok-remote")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_VOK_QUELLEN}/paket/debian/copyright" DESTINATION "${doc}")
string(TIMESTAMP jetzt "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "vok-remote (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${jetzt}\n")
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
