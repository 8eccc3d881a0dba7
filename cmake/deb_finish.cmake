# SPDX-License-Identifier: MIT
# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# for what CPack cannot do itself:
# - each package's Multi-Arch field. The
# library and its development files are co-installable for several
# architectures; slhost serves any architecture's caller through its
# command line. The module has none: the framework's single module folder
# holds one architecture's module.
# - no ldconfig scripts: CPack adds them to every package with a library in
#   lib/, where the library's trigger (activate-noawait ldconfig) does it.
set(SL_MULTI_ARCH libslhost1=same libslhost-dev=same slhost=foreign)
foreach(SL_DEB IN LISTS CPACK_PACKAGE_FILES)
  if(NOT SL_DEB MATCHES "\\.deb$")
    continue()
  endif()
  set(SL_TREE ${SL_DEB}.tree)
  file(REMOVE_RECURSE ${SL_TREE})
  execute_process(COMMAND dpkg-deb -R ${SL_DEB} ${SL_TREE} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${SL_TREE}/DEBIAN/control SL_CONTROL)
  string(REGEX MATCH "Package: ([^\n]+)" SL_MATCH "${SL_CONTROL}")
  set(SL_PACKAGE ${CMAKE_MATCH_1})
  set(SL_CHANGED FALSE)
  foreach(SL_SCRIPT postinst postrm)
    if(EXISTS ${SL_TREE}/DEBIAN/${SL_SCRIPT} AND EXISTS ${SL_TREE}/DEBIAN/triggers)
      file(READ ${SL_TREE}/DEBIAN/${SL_SCRIPT} SL_TEXT)
      string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" SL_REST "${SL_TEXT}")
      if(SL_REST STREQUAL "")
        file(REMOVE ${SL_TREE}/DEBIAN/${SL_SCRIPT})
        set(SL_CHANGED TRUE)
      endif()
    endif()
  endforeach()
  foreach(SL_PAIR IN LISTS SL_MULTI_ARCH)
    string(REPLACE "=" ";" SL_PAIR "${SL_PAIR}")
    list(GET SL_PAIR 0 SL_NAME)
    list(GET SL_PAIR 1 SL_VALUE)
    if(SL_NAME STREQUAL SL_PACKAGE AND NOT SL_CONTROL MATCHES "\nMulti-Arch:")
      string(REGEX REPLACE "(Architecture: [^\n]+\n)" "\\1Multi-Arch: ${SL_VALUE}\n" SL_CONTROL "${SL_CONTROL}")
      file(WRITE ${SL_TREE}/DEBIAN/control "${SL_CONTROL}")
      set(SL_CHANGED TRUE)
    endif()
  endforeach()
  if(SL_CHANGED)
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${SL_TREE} ${SL_DEB}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${SL_TREE})
endforeach()
