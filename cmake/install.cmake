# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, for the router (the module) and for
# other module authors (the SDK: headers, libslhost.so, slhost, and the
# pkg-config and CMake files to build against them), and the Debian
# packages CPack makes of the two.
include(CMakePackageConfigHelpers)

install(TARGETS upnp LIBRARY DESTINATION ${SL_MODULE_DIR} COMPONENT module)

if(TARGET slhost)
  install(FILES include/sl_module.h include/help_objlist.h include/help_api.h host/lib/slhost_lib.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sl COMPONENT sdk)
  install(TARGETS slhost EXPORT SlFrameworkTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk NAMELINK_COMPONENT sdk)
  install(TARGETS slhost_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)

  # pkg-config: slframework.pc.
  file(RELATIVE_PATH SL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" SL_PC_TO_PREFIX "${SL_PC_TO_PREFIX}")
  configure_file(cmake/slframework.pc.in ${CMAKE_BINARY_DIR}/slframework.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/slframework.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

  # CMake: find_package(SlFramework) gives SlFramework::headers and
  # SlFramework::slhost.
  set(SL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/SlFramework)
  install(EXPORT SlFrameworkTargets NAMESPACE SlFramework:: DESTINATION ${SL_CMAKE_DIR} COMPONENT sdk)
  configure_package_config_file(cmake/SlFrameworkConfig.cmake.in ${CMAKE_BINARY_DIR}/SlFrameworkConfig.cmake
                                INSTALL_DESTINATION ${SL_CMAKE_DIR} PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/SlFrameworkConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/SlFrameworkConfig.cmake ${CMAKE_BINARY_DIR}/SlFrameworkConfigVersion.cmake
          DESTINATION ${SL_CMAKE_DIR} COMPONENT sdk)
endif()

# Debian packages: `make package` (or cpack in a build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sl-upnp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "sl_upnp developers <sl-upnp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MODULE_PACKAGE_NAME sl-upnp-module)
set(CPACK_DEBIAN_MODULE_DESCRIPTION "UPnP service module (libupnp.so) of the router's configuration framework")
set(CPACK_DEBIAN_SDK_PACKAGE_NAME sl-framework-sdk)
set(CPACK_DEBIAN_SDK_DESCRIPTION "Headers, libslhost.so and slhost, to build and drive service modules")
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "libc6")
if(CMAKE_CROSSCOMPILING)
  # The router's build packages the module only, for the router's
  # architecture.
  set(CPACK_COMPONENTS_ALL module)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "")
else()
  set(CPACK_COMPONENTS_ALL module sdk)
endif()
include(CPack)
