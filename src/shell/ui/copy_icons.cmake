# Copies the icon set into the build's assets and adds the names the program asks for that the
# package now spells differently. Run with -DSOURCE=<icons folder> -DDEST=<folder>
# -DALIASES=<name=package-name;...> -DSTAMP=<file>.
if(NOT IS_DIRECTORY "${SOURCE}")
  message(FATAL_ERROR "Icon set not found at ${SOURCE}; run scripts/install-deps first.")
endif()
file(MAKE_DIRECTORY "${DEST}")
file(GLOB icons "${SOURCE}/*.svg")
file(COPY ${icons} DESTINATION "${DEST}")
foreach(alias ${ALIASES})
  string(REPLACE "=" ";" pair "${alias}")
  list(GET pair 0 name)
  list(GET pair 1 package_name)
  if(NOT EXISTS "${SOURCE}/${package_name}.svg")
    message(FATAL_ERROR "Icon ${package_name}.svg (for ${name}) is not in the icon set.")
  endif()
  file(COPY_FILE "${SOURCE}/${package_name}.svg" "${DEST}/${name}.svg")
endforeach()
file(TOUCH "${STAMP}")
