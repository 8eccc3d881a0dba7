# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, for the router (the module) and for
# other module authors (the SDK: headers, libslhost.so, slhost, and the
# pkg-config and CMake files to build against them), and the Debian
# packages CPack makes of the two.
include(CMakePackageConfigHelpers)

install(TARGETS upnp LIBRARY DESTINATION ${SL_MODULE_DIR} COMPONENT module)
# The daemon's configuration: the module's fixed path
# (/usr/share/miniupnpd/miniupnpd.conf) is a link to /etc/sl-upnp's file,
# where the module's edits belong and an upgrade keeps them. The packages
# make that file and the lease file's folder when they are installed
# (postinst); `cmake --install` of every component (component config)
# puts them into the root itself (file(INSTALL) puts DESTDIR before
# /etc), an existing configuration kept. Both are the target's fixed folders,
# whatever the prefix.
install(FILES packaging/miniupnpd.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/sl-upnp COMPONENT module)
install(CODE "set(SL_SHARE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/miniupnpd\")
  file(MAKE_DIRECTORY \"\${SL_SHARE}\")
  file(CREATE_LINK /etc/sl-upnp/miniupnpd.conf \"\${SL_SHARE}/miniupnpd.conf\" SYMBOLIC)"
        COMPONENT module)
install(CODE "if(NOT EXISTS \"\$ENV{DESTDIR}/etc/sl-upnp/miniupnpd.conf\")
    file(INSTALL \"${CMAKE_SOURCE_DIR}/packaging/miniupnpd.conf\" DESTINATION /etc/sl-upnp)
  endif()
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/var/lib/sl-upnp\")"
        COMPONENT config)

# The headers modules are built against, with or without the host (an
# SDK's build of the module alone stages them for other modules).
install(FILES include/sl_module.h include/help_objlist.h include/help_api.h include/sl_log.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sl COMPONENT dev)
# A module to start from, built with pkg-config (Makefile) or CMake.
install(FILES examples/module/sl_example.c examples/module/CMakeLists.txt examples/module/Makefile
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libslhost-dev/examples/module COMPONENT dev)
# CMake: find_package(SlFramework) gives SlFramework::headers on any
# architecture (a module needs only the headers: the host provides every
# framework function), so that a cross build finds it in the build
# machine's package; and SlFramework::slhost where the library of the
# build's own architecture is installed (its targets in the libdir).
set(SL_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/SlFramework)
configure_package_config_file(cmake/SlFrameworkConfig.cmake.in ${CMAKE_BINARY_DIR}/SlFrameworkConfig.cmake
                              INSTALL_DESTINATION ${SL_CMAKE_DIR} PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SlFrameworkConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/SlFrameworkConfig.cmake ${CMAKE_BINARY_DIR}/SlFrameworkConfigVersion.cmake
        DESTINATION ${SL_CMAKE_DIR} COMPONENT dev)

if(TARGET libslhost)
  # libslhost1: the library; libslhost-dev: what builds against it;
  # slhost: the program and its manual page.
  install(FILES host/lib/slhost_lib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sl COMPONENT dev)
  install(TARGETS libslhost EXPORT SlFrameworkTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
  install(TARGETS slhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/docs/man/slhost.1 OUTPUT_FILE ${CMAKE_BINARY_DIR}/slhost.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/slhost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

  # pkg-config: slframework.pc, written for the prefix it is installed to
  # (cmake --install --prefix, or cpack's /usr), with absolute folders, so
  # that pkg-config's sysroot handling keeps them right.
  set(SL_PC_PREFIX "@SL_PC_PREFIX@")
  configure_file(cmake/slframework.pc.in ${CMAKE_BINARY_DIR}/slframework.pc.in @ONLY)
  install(CODE "set(SL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_BINARY_DIR}/slframework.pc.in\" \"${CMAKE_BINARY_DIR}/slframework.pc\" @ONLY)"
          COMPONENT dev)
  install(FILES ${CMAKE_BINARY_DIR}/slframework.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

  # The host library's CMake targets, for builds of its own architecture.
  set(SL_CMAKE_ARCH_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/SlFramework)
  install(EXPORT SlFrameworkTargets NAMESPACE SlFramework:: DESTINATION ${SL_CMAKE_ARCH_DIR} COMPONENT dev)
  configure_file(cmake/SlFrameworkHost.cmake.in ${CMAKE_BINARY_DIR}/SlFrameworkHost.cmake @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/SlFrameworkHost.cmake DESTINATION ${SL_CMAKE_ARCH_DIR} COMPONENT dev)

endif()

# Debian packages (`make package`, or cpack in a build folder), by Debian's
# rules: each with its copyright and changelog, its own synopsis, its
# Depends from dpkg-shlibdeps where the machine's libraries can be read.
set(SL_DEB_MAINTAINER "sl_upnp developers <sl-upnp@example.org>")
set(SL_DEB_PACKAGES module sl-upnp-module)
if(TARGET libslhost)
  list(APPEND SL_DEB_PACKAGES runtime libslhost1 dev libslhost-dev program slhost)
endif()
configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz)
while(SL_DEB_PACKAGES)
  list(POP_FRONT SL_DEB_PACKAGES SL_COMPONENT SL_PACKAGE)
  install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SL_PACKAGE} COMPONENT ${SL_COMPONENT})
  string(TOUPPER ${SL_COMPONENT} SL_UPPER)
  set(CPACK_DEBIAN_${SL_UPPER}_PACKAGE_NAME ${SL_PACKAGE})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sl-upnp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below begins with its own synopsis: the
# summary CPack would put before it is left at CPack's default, which it
# never prepends.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_CONTACT ${SL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SL_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_MODULE_PACKAGE_SECTION net)
# The daemon (Debian's nftables build of it), and the firewall and flow
# tools an administrator reads the daemon's chains and flows with (the
# legacy tables are closed with iptables itself).
set(CPACK_DEBIAN_MODULE_PACKAGE_RECOMMENDS "miniupnpd-nftables | miniupnpd-iptables, nftables | iptables, conntrack")
# Its maintainer scripts divert Debian's template of the daemon's
# configuration, make the module's own in /etc and mask miniupnpd's
# service, so that the one daemon is the module's.
set(CPACK_DEBIAN_MODULE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/sl-upnp-module/preinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/sl-upnp-module/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/sl-upnp-module/postrm)
set(CPACK_DEBIAN_MODULE_DESCRIPTION
    "UPnP service module of the router's configuration framework
libupnp.so keeps the miniupnpd daemon in step with the Device.UPnP branch
of the router's configuration database: it edits the daemon's interface
and LAN lines, starts, stops and restarts it, announces the switch to the
other modules, and closes the daemon's firewall chains and tracked flows
when UPnP is switched off. The framework's service manager loads it.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shared-library control files: shlibs and symbols (written from the
# library's version script) for the packages built against it, and the
# trigger that runs ldconfig once, so that the package needs no
# maintainer script.
file(WRITE ${CMAKE_BINARY_DIR}/debian/libslhost1/shlibs
     "libslhost ${PROJECT_VERSION_MAJOR} libslhost1 (>= ${PROJECT_VERSION})\n")
file(STRINGS host/lib/libslhost.map SL_MAP_LINES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/lib/libslhost.map)
set(SL_SYMBOLS "libslhost.so.${PROJECT_VERSION_MAJOR} libslhost1 #MINVER#\n* Build-Depends-Package: libslhost-dev\n")
foreach(SL_LINE IN LISTS SL_MAP_LINES)
  if(SL_LINE MATCHES "^([A-Z_0-9]+) {")
    set(SL_NODE ${CMAKE_MATCH_1})
    string(APPEND SL_SYMBOLS " ${SL_NODE}@${SL_NODE} ${PROJECT_VERSION}\n")
  elseif(SL_LINE MATCHES "^ +([a-z_A-Z0-9]+);$")
    string(APPEND SL_SYMBOLS " ${CMAKE_MATCH_1}@${SL_NODE} ${PROJECT_VERSION}\n")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/libslhost1/symbols "${SL_SYMBOLS}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/libslhost1/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/libslhost1/shlibs ${CMAKE_BINARY_DIR}/debian/libslhost1/symbols
    ${CMAKE_BINARY_DIR}/debian/libslhost1/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_MODULE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "framework library for the router's service modules
libslhost.so.1 gives service modules the list, process and kill functions
of the router's configuration framework (help_*, scapi_*), with allocation
tracking, for hosts that load and drive such modules.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libslhost1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "headers and build files for the router's service modules
The contract between the configuration framework's host and its service
modules (sl_module.h, help_objlist.h, help_api.h), the host library's own
header, and the pkg-config and CMake files to build modules and hosts
against libslhost.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libslhost1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "reference host that loads and drives service modules
slhost checks a service module, loads it in a process of its own and sends
it requests the way the router's service manager does, with a trace of
every call it makes into the host, as text or JSON, a sandbox of private
namespaces, and a configuration database file.")

if(CMAKE_CROSSCOMPILING)
  # The router's build packages the module only, for the router's
  # architecture; this machine cannot read its libraries, so Depends is
  # written from the newest C library symbols the module imports (the
  # 64-bit time twins of glibc 2.34).
  set(CPACK_COMPONENTS_ALL module)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "libc6 (>= 2.34)")
else()
  set(CPACK_COMPONENTS_ALL module runtime dev program)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # slhost's own library is found in the build tree; its Depends comes
  # from the line above.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
endif()
# The fields CPack cannot write (Multi-Arch), added to each package it
# made.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_finish.cmake)
include(CPack)
