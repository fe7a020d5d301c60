# What `cmake --install` puts where, and the Debian package made from it (cpack -G DEB).
#   bin/quillmere                              the program
#   libexec/quillmere/QuillmerePhotoKitHelper  the Photos helper, where an installed program looks for it
#   libexec/quillmere/libquillmere_loopback.so the sign-in's callback server, loaded on first use
#   share/quillmere/                           styles/, icons/, branding/, config/
#   share/applications, share/icons/hicolor, share/metainfo   the desktop entry, its icon, AppStream data
# The program finds these from its own location (shell/core/install_layout.h); nothing points back into the
# build or source tree.

include(GNUInstallDirs)

set(QM_INSTALL_FOLDER quillmere)  # shell::INSTALL_FOLDER_NAME
set(QM_DISPLAY_NAME Quillmere)
set(QM_RELEASE_DATE "2026-12-16")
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
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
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
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Folder Sync, Duplicate Finder, File Reviewer and Photos Archive behind one
 home window: previews, then copies or mirrors a local, Dropbox or Google Drive folder; finds duplicate files
 and sends the extra copies to the trash; lists large files and folders; archives the originals of a Photos
 library, proven by SHA-256.")
include(CPack)
