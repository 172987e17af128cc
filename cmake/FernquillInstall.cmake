# What `cmake --install` puts where, and the .deb that CPack makes of it:
#   bin/fernquill-cli, bin/fernquill (a link to the window), bin/fernquill-launcher (asks
#   polkit for the rights to read disks), libexec/fernquill/ (the window and its manual, which
#   it finds beside itself), the .desktop entry, AppStream metainfo, the polkit action, icons.
include(GNUInstallDirs)
set(FERNQUILL_PKG ${CMAKE_SOURCE_DIR}/packaging)
set(FERNQUILL_APP_ID org.fernquill.Fernquill)

install(TARGETS fernquill-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(FERNQUILL_GUI)
  set(FERNQUILL_PROGRAM ${CMAKE_INSTALL_FULL_LIBEXECDIR}/fernquill/fernquill)
  install(TARGETS fernquill RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/fernquill)
  install(FILES ${FERNQUILL_MANUAL} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/fernquill)
  # bin/fernquill runs the window without asking for rights (images, or a user who may read
  # the disk already). A relative link, so that it holds under any DESTDIR.
  file(RELATIVE_PATH _to_program ${CMAKE_INSTALL_FULL_BINDIR} ${FERNQUILL_PROGRAM})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ${_to_program} ${CMAKE_BINARY_DIR}/install-links/fernquill SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/install-links/fernquill DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The polkit action names the program by its absolute path: written at install time, under
  # the prefix the install (or CPack) uses.
  install(CODE "
    set(FERNQUILL_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/fernquill/fernquill\")
    configure_file(${FERNQUILL_PKG}/${FERNQUILL_APP_ID}.policy.in
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/${FERNQUILL_APP_ID}.policy\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/${FERNQUILL_APP_ID}.policy\")")
  install(PROGRAMS ${FERNQUILL_PKG}/fernquill-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${FERNQUILL_PKG}/${FERNQUILL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${FERNQUILL_PKG}/${FERNQUILL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${CMAKE_SOURCE_DIR}/res/images/fernquill.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${FERNQUILL_APP_ID}.svg)
  install(FILES ${CMAKE_SOURCE_DIR}/res/images/fernquill.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${FERNQUILL_APP_ID}.png)
endif()

# The .deb: `cpack -G DEB` in the build folder. Library dependencies come from dpkg-shlibdeps;
# the fonts make Chinese names and colour emoji ("照片 📷 2024.jpg") show without boxes; fuse3
# brings fusermount3, which the mount command and the window's "在文件管理器中打开" need.
set(CPACK_PACKAGE_NAME fernquill)
set(CPACK_PACKAGE_VENDOR "Fernquill")
set(CPACK_PACKAGE_CONTACT "Fernquill developers <fernquill@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Recover deleted files from NTFS and FAT volumes and disk images")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# polkit reads actions from /usr/share only: a desktop install goes under /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji, fonts-wqy-microhei | fonts-noto-cjk, fuse3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1, xdg-utils")
include(CPack)
