# What `cmake --install` puts where, and the Debian package made from it (cpack -G DEB).
#   bin/quillmere                              the program
#   libexec/quillmere/QuillmerePhotoKitHelper  the Photos helper, where an installed program looks for it
#   libexec/quillmere/libquillmere_loopback.so the sign-in's callback server, loaded on first use
#   share/quillmere/                           styles/, icons/, branding/, config/
#   share/applications, share/icons/hicolor, share/metainfo   the desktop entry, its icon, AppStream data
#   share/man/man1/quillmere.1.gz              the manual page
#   share/doc/quillmere/                       copyright, changelog.gz
# The program finds these from its own location (shell/core/install_layout.h); nothing points back into the
# build or source tree.

include(GNUInstallDirs)

set(QM_INSTALL_FOLDER quillmere)  # shell::INSTALL_FOLDER_NAME
set(QM_DISPLAY_NAME Quillmere)
set(QM_RELEASE_DATE "2026-12-16")
set(QM_PACKAGE_PREFIX /usr)
# What this build offers, said alike by the package description, the AppStream data and the manual page.
if(QM_GOOGLE_DRIVE_CLOUD_ENABLED)
  set(QM_SYNC_PLACES "a local, Dropbox or Google Drive folder")
else()
  set(QM_SYNC_PLACES "a local or Dropbox folder")
endif()
# The OAuth client files installed with the program; a release build points this at its real ones.
set(QM_OAUTH_CLIENT_DIR ${PROJECT_SOURCE_DIR}/config CACHE PATH "Folder holding the OAuth client files to install")

install(TARGETS quillmere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS QuillmerePhotoKitHelper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${QM_INSTALL_FOLDER})
# The sign-in's callback server, loaded on first use (base/shared_library.h looks for it there).
install(TARGETS quillmere_loopback LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${QM_INSTALL_FOLDER})
install(DIRECTORY ${PROJECT_BINARY_DIR}/assets/styles ${PROJECT_BINARY_DIR}/assets/icons
                  ${PROJECT_BINARY_DIR}/assets/branding
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${QM_INSTALL_FOLDER}
        PATTERN ".copied" EXCLUDE)
install(DIRECTORY ${QM_OAUTH_CLIENT_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/${QM_INSTALL_FOLDER}/config
        FILES_MATCHING PATTERN "*-oauth-*-client.json")

# The desktop entry, the AppStream data and the icon in the sizes desktops ask for, painted from the brand mark.
set(desktop_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/quillmere.desktop.in
               ${desktop_out}/${QM_DESKTOP_FILE_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/quillmere.metainfo.xml.in
               ${desktop_out}/${QM_DESKTOP_FILE_ID}.metainfo.xml @ONLY)
install(FILES ${desktop_out}/${QM_DESKTOP_FILE_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop_out}/${QM_DESKTOP_FILE_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, compressed as Debian wants it (-n: no name or time stamp, so rebuilds are alike). Its paths
# are the package's.
set(QM_INSTALLED_DATA_DIR ${QM_PACKAGE_PREFIX}/${CMAKE_INSTALL_DATADIR}/${QM_INSTALL_FOLDER})
set(QM_INSTALLED_HELPER ${QM_PACKAGE_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/${QM_INSTALL_FOLDER}/QuillmerePhotoKitHelper)
set(QM_MAN_GOOGLE_DRIVE_ENVIRONMENT "")
if(QM_GOOGLE_DRIVE_CLOUD_ENABLED)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/linux/quillmere.1.google-drive fragment)
  string(CONFIGURE "${fragment}" QM_MAN_GOOGLE_DRIVE_ENVIRONMENT @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/quillmere.1.google-drive)
endif()
set(QM_MAN_DEVELOPMENT_ENVIRONMENT "")
if(NOT QM_PACKAGED_BUILD)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/linux/quillmere.1.development QM_MAN_DEVELOPMENT_ENVIRONMENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/quillmere.1.development)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/quillmere.1.in ${desktop_out}/quillmere.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${desktop_out}/changelog @ONLY)
foreach(plain quillmere.1 changelog)
  execute_process(COMMAND gzip -9nkf ${desktop_out}/${plain} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${desktop_out}/${plain} failed")
  endif()
endforeach()
install(FILES ${desktop_out}/quillmere.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file quotes the licence of the icon set that the build copied (QM_LUCIDE_DIR, src/shell/ui).
set(copyright ${desktop_out}/copyright)
set(copyright_deps ${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in ${PROJECT_SOURCE_DIR}/packaging/linux/make_copyright.cmake)
if(EXISTS ${QM_LUCIDE_DIR}/LICENSE)
  list(APPEND copyright_deps ${QM_LUCIDE_DIR}/LICENSE ${QM_LUCIDE_DIR}/package.json)
endif()
add_custom_command(OUTPUT ${copyright}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in -DLUCIDE=${QM_LUCIDE_DIR}
          -DOUTPUT=${copyright} -DQM_SUPPORT_EMAIL=${QM_SUPPORT_EMAIL} -DQM_WEBSITE_HOST=${QM_WEBSITE_HOST}
          -P ${PROJECT_SOURCE_DIR}/packaging/linux/make_copyright.cmake
  DEPENDS ${copyright_deps}
  VERBATIM)
add_custom_target(qm_copyright ALL DEPENDS ${copyright})
install(FILES ${copyright} ${desktop_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QM_INSTALL_FOLDER})

set(icon_outputs "")
foreach(size 16 24 32 48 64 128 256 512)
  set(icon ${desktop_out}/hicolor/${size}x${size}/apps/${QM_DESKTOP_FILE_ID}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${desktop_out}/hicolor/${size}x${size}/apps
    COMMAND qm_render_brand_logo ${icon} ${size}
    DEPENDS qm_render_brand_logo
    VERBATIM)
  list(APPEND icon_outputs ${icon})
endforeach()
set(scalable ${desktop_out}/hicolor/scalable/apps/${QM_DESKTOP_FILE_ID}.svg)
add_custom_command(OUTPUT ${scalable}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${desktop_out}/hicolor/scalable/apps
  COMMAND qm_render_brand_logo ${scalable} 48
  DEPENDS qm_render_brand_logo
  VERBATIM)
add_custom_target(qm_desktop_icons ALL DEPENDS ${icon_outputs} ${scalable})
install(DIRECTORY ${desktop_out}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Debian package. Library dependencies come from dpkg-shlibdeps over the programs (cpack_project_config.cmake);
# the programs the application runs are named.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VENDOR "Quillmere")
set(CPACK_PACKAGE_CONTACT "Quillmere <${QM_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Looks after your files from one window")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QM_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${QM_WEBSITE_HOST}/")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/cpack_project_config.cmake)
# Both programs are built into src/app (their RUNTIME_OUTPUT_DIRECTORY).
set(CPACK_QM_PROGRAMS ${PROJECT_BINARY_DIR}/src/app/quillmere ${PROJECT_BINARY_DIR}/src/app/QuillmerePhotoKitHelper
                      ${PROJECT_BINARY_DIR}/src/app/libquillmere_loopback.so)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Qt needs its platform plugins; Folder Sync copies with rsync; the trash goes through gio or trash-put; Reveal opens the file manager with
# xdg-open; refresh tokens need a Secret Service; sleep prevention uses systemd-inhibit when it is there. libcurl,
# libsecret, libzip, libsqlite3 and libcrypto are opened on first use (src/lazy_libraries), so dpkg-shlibdeps does
# not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, rsync, libglib2.0-bin | trash-cli, xdg-utils, libcurl4, libsecret-1-0, libzip4, libsqlite3-0, libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, trash-cli, systemd")
# CPack starts every line with a blank, so these lines start with none and stay within 79 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillmere gathers four tools behind one home window.
Folder Sync previews what differs between two folders, then copies or
mirrors ${QM_SYNC_PLACES}.
Duplicate Finder finds files with identical content in a local or Dropbox
folder and sends the extra copies to the trash.
File Reviewer lists the large files, folders and categories of a local or
Dropbox folder, and copies, moves after verification or deletes what you
choose.
Photos Archive copies the originals of a Mac's Photos library into year and
month folders, each copy proven by SHA-256; Linux has no Photos library, so
the tool is marked macOS only.")
include(CPack)
