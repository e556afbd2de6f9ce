# `cmake --install` and the Debian package (scripts/package): the program and its PDF
# module, its desktop entry, its icon at every usual size, the software-centre
# description, its manual page and its copyright and changelog.
# The entry's name is the client's desktop file name (main.cpp), which the launcher
# badge and the desktop notifications name.

include(GNUInstallDirs)

set(KESTROVA_APP_ID ai.kestrova.Kestrova)

install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The PDF pages' module, where the program looks for it: lib/kestrova beside bin/.
install(TARGETS kestrova_pdf LIBRARY DESTINATION lib/kestrova)
install(FILES resources/${KESTROVA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Icons: the SVG for desktops that scale it, and PNGs drawn from it at the fixed
# sizes menus, docks and the window switcher ask the icon theme for.
set(_icon_theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES resources/${KESTROVA_APP_ID}.svg DESTINATION ${_icon_theme}/scalable/apps)
set(KESTROVA_ICON_SIZES 16 22 24 32 48 64 128 256 512)
# A sanitized tree never installs; its leak checker would also fail the build on
# the renderer's exit.
if(NOT KESTROVA_SANITIZE)
  add_executable(render-icon cmake/RenderIcon.cpp)
  target_link_libraries(render-icon PRIVATE Qt6::Gui Qt6::Svg)
  set(_icon_out ${CMAKE_BINARY_DIR}/icons)
  set(_icon_pngs)
  foreach(_size IN LISTS KESTROVA_ICON_SIZES)
    list(APPEND _icon_pngs ${_icon_out}/${_size}x${_size}/apps/${KESTROVA_APP_ID}.png)
  endforeach()
  add_custom_command(OUTPUT ${_icon_pngs}
    COMMAND render-icon ${PROJECT_SOURCE_DIR}/resources/${KESTROVA_APP_ID}.svg ${_icon_out} ${KESTROVA_ICON_SIZES}
    DEPENDS render-icon resources/${KESTROVA_APP_ID}.svg
    COMMENT "Drawing the application icon at ${KESTROVA_ICON_SIZES}")
  add_custom_target(kestrova_icons ALL DEPENDS ${_icon_pngs})
  # Building the program also draws what installing it puts beside it.
  add_dependencies(kestrova kestrova_icons)
  foreach(_size IN LISTS KESTROVA_ICON_SIZES)
    install(FILES ${_icon_out}/${_size}x${_size}/apps/${KESTROVA_APP_ID}.png
      DESTINATION ${_icon_theme}/${_size}x${_size}/apps)
  endforeach()
endif()

# The software-centre description, with this build's version as its release.
configure_file(resources/${KESTROVA_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${KESTROVA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${KESTROVA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, and the copyright and changelog every Debian package carries, with
# this build's version, release date and maintainer. The page and the changelog are
# compressed as Debian ships them (gzip -9, no name or time stamp inside).
execute_process(COMMAND date -u -R -d "${KESTROVA_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE KESTROVA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(_doc_out ${CMAKE_BINARY_DIR}/doc)
configure_file(packaging/kestrova.1 ${_doc_out}/kestrova.1 @ONLY)
configure_file(packaging/changelog ${_doc_out}/changelog @ONLY)
configure_file(packaging/copyright ${_doc_out}/copyright @ONLY)
add_custom_command(OUTPUT ${_doc_out}/kestrova.1.gz ${_doc_out}/changelog.gz
  COMMAND gzip -9nkf ${_doc_out}/kestrova.1 ${_doc_out}/changelog
  DEPENDS ${_doc_out}/kestrova.1 ${_doc_out}/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(kestrova_docs ALL DEPENDS ${_doc_out}/kestrova.1.gz ${_doc_out}/changelog.gz)
add_dependencies(kestrova kestrova_docs)
install(FILES ${_doc_out}/kestrova.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_doc_out}/copyright ${_doc_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrova)

# The shipped program and module keep their debug information compressed (as
# Debian's own debug packages do): a third of the size for the packager to split
# and pack. The release tree the tests run is the one packaged, so this is its
# only flag of its own.
foreach(_target kestrova kestrova_pdf)
  target_link_options(${_target} PRIVATE LINKER:--compress-debug-sections=zlib)
endforeach()

# The Debian package. The binary is installed with its debug information; the
# packager moves that into kestrova-dbgsym (…/usr/lib/debug/.build-id/) and ships
# the program stripped, linked to it by build id. Dependencies are read from the
# program's libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Kestrova AI workforce service")
set(CPACK_PACKAGE_DESCRIPTION "Kestrova is the desktop client of the Kestrova service, where each AI agent\n\
is a Tovrin. It signs you in, shows your workforce of Tovrins, streams chats\n\
with them, manages each Tovrin's file storage, follows background tasks and\n\
keeps a summary in the tray with desktop notifications.")
set(CPACK_PACKAGE_CONTACT "${KESTROVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL https://kestrova.ai)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not found among the program's libraries: OpenSSL's libcrypto,
# which passkeys use, and libsecret, through which qtkeychain keeps the session in the
# Secret Service (the launch reads it from there directly, so qtkeychain must not keep
# it anywhere else).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, libsecret-1-0")
# Loaded at run time, so not found among the program's libraries: the image formats
# beyond PNG, JPEG and SVG that previews show.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-image-formats-plugins)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Left unstripped for the split above, which strips what it splits.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
# What CPack gets wrong for a Debian package: ldconfig scripts for the private module
# and absolute paths in the -dbgsym package's checksums (packaging/fix-deb says more).
set(CPACK_KESTROVA_FIX_DEB ${PROJECT_SOURCE_DIR}/packaging/fix-deb)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/FixDebPackages.cmake)
include(CPack)
