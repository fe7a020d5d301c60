# Read by cpack when it makes a package. The Debian package's library dependencies come from dpkg-shlibdeps
# over the two programs only: CPack's own pass runs `file` on every installed file, thousands of icons, which
# takes minutes on a busy machine for no gain.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_PACKAGE_DIRECTORY}/_quillmere_shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "Source: quillmere\n\nPackage: quillmere\nArchitecture: any\n")
  set(args "")
  foreach(program IN LISTS CPACK_QM_PROGRAMS)
    list(APPEND args "-e${program}")
  endforeach()
  execute_process(COMMAND dpkg-shlibdeps -O ${args}
    WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE status)
  file(REMOVE_RECURSE "${work}")
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" libraries "${found}")
  string(STRIP "${libraries}" libraries)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libraries}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
