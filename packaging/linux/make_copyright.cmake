# Writes the package's copyright file, taking the icon set's licence and version from the installed package,
# so that the file quotes the licence of the icons that are shipped.
#   cmake -DTEMPLATE=copyright.in -DLUCIDE=<lucide-static> -DOUTPUT=<file>
#         -DQM_SUPPORT_EMAIL=... -DQM_WEBSITE_HOST=... -P make_copyright.cmake
foreach(required TEMPLATE LUCIDE OUTPUT QM_SUPPORT_EMAIL QM_WEBSITE_HOST)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make_copyright.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT EXISTS "${LUCIDE}/LICENSE" OR NOT EXISTS "${LUCIDE}/package.json")
  message(FATAL_ERROR "The icon set's licence is missing from ${LUCIDE} (run scripts/install-deps)")
endif()

file(READ "${LUCIDE}/package.json" package)
string(JSON QM_LUCIDE_VERSION GET "${package}" version)

file(READ "${LUCIDE}/LICENSE" licence)
string(REPLACE "\r" "" licence "${licence}")
string(REGEX MATCHALL "Copyright \\([cC]\\) [^\n]+" notices "${licence}")
if(NOT notices)
  message(FATAL_ERROR "No copyright notice found in ${LUCIDE}/LICENSE")
endif()
set(QM_LUCIDE_COPYRIGHT "")
foreach(notice IN LISTS notices)
  string(REGEX REPLACE "^Copyright \\([cC]\\) " "" holder "${notice}")
  if(QM_LUCIDE_COPYRIGHT)
    string(APPEND QM_LUCIDE_COPYRIGHT "\n           ")
  endif()
  string(APPEND QM_LUCIDE_COPYRIGHT "${holder}")
endforeach()

# A field's continuation lines start with a blank; an empty line is written " .".
string(STRIP "${licence}" licence)
string(REGEX REPLACE "[ \t]+\n" "\n" licence "${licence}")
string(REPLACE "\n" "\n " licence " ${licence}")
set(previous "")
while(NOT previous STREQUAL licence)
  set(previous "${licence}")
  string(REPLACE "\n \n" "\n .\n" licence "${licence}")
endwhile()
set(QM_LUCIDE_LICENSE "${licence}")

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
