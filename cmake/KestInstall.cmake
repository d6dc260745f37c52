# Installation of the three deliverables as a packager expects them:
#   lib/         libkestmesh, libkestwifidaemon and the platform libraries
#                they load, each finding the others through $ORIGIN
#   include/     kestmesh/ (the kit's public headers and its generated D-Bus
#                binding), kestwifidaemon/ (the daemon library's headers,
#                included as "manager/wifi_manager.hpp" and so on), kest/ and
#                the platform libraries' headers that those include
#   sbin/        kestwifiupdater (kestwifid and kestwifictl: host/)
#   etc/dbus-1/system.d/  the mesh service's bus policy (the Wi-Fi service's:
#                host/)
#   lib/cmake/kestmesh, lib/cmake/kestwifidaemon  find_package() packages
#                giving kest::kestmesh and kest::kestwifidaemon
#   lib/pkgconfig/kestmesh.pc, kestwifidaemon.pc
#
# Every installed file is relocatable: the CMake packages find their prefix
# from their own place, and the pkg-config files from ${pcfiledir}, so a tree
# staged with DESTDIR can be built against before it is moved in place.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Libraries a program built on the installed tree links or loads. Header-only
# and platform stand-ins ride along: on a unit the maker's own packages
# provide them, here nothing else would.
set(KEST_INSTALLED_LIBRARIES
    kestwifidaemon kestmesh
    kestwifi kestdbus kestcore kestsdk kestscheduler kestwificlient
    kestnet kestwirelesscore kestcredential webapi qca_wifison_ext rtnl)
set(KEST_INSTALLED_INTERFACES kest_common kestdevicecore kestmeshd)

# Where each library's include folder goes below include/. The daemon
# library's headers name their own folders ("utils/...", "ap/...") and so get
# a folder of their own; every other include folder already holds one folder
# named after its library.
set(KEST_INCLUDE_SUBDIR_kestwifidaemon kestwifidaemon)

# kest_installed_interface(<target>)
# Gives the target a second, installed face: each include folder of the
# source or build tree becomes include/ (or its subfolder) of the installed
# tree, and a -fmacro-prefix-map of a source folder becomes the same map of
# the installed headers, so code of the headers logs the same path in a
# program built on the installed tree as in this build.
function(kest_installed_interface target)
  set(subdir "${KEST_INCLUDE_SUBDIR_${target}}")
  set(installed_include "${CMAKE_INSTALL_INCLUDEDIR}")
  if(subdir)
    string(APPEND installed_include "/${subdir}")
  endif()

  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(new_dirs "")
  if(dirs)
    foreach(dir IN LISTS dirs)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" in_source)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${dir}" in_binary)
      if(in_source OR in_binary)
        list(APPEND new_dirs "$<BUILD_INTERFACE:${dir}>")
        install(DIRECTORY "${dir}/" DESTINATION "${installed_include}"
                FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp"
                # A test double of the ioctl seam: tests only.
                PATTERN "scripted_ioctl.hpp" EXCLUDE)
      else()
        # Outside this project (msgpack): found where the system keeps it.
        list(APPEND new_dirs "$<BUILD_INTERFACE:${dir}>")
      endif()
    endforeach()
  endif()
  list(APPEND new_dirs "$<INSTALL_INTERFACE:${installed_include}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${new_dirs}")
  get_target_property(system_dirs ${target} INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
  if(system_dirs)
    list(TRANSFORM system_dirs REPLACE "^(.+)$" "$<BUILD_INTERFACE:\\1>")
    set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${system_dirs}")
  endif()

  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(options)
    set(new_options "")
    foreach(option IN LISTS options)
      if(option MATCHES "^-fmacro-prefix-map=([^=]+)=(.*)$")
        set(mapped "${CMAKE_MATCH_1}")
        set(replacement "${CMAKE_MATCH_2}")
        list(APPEND new_options "$<BUILD_INTERFACE:${option}>")
        # The headers' include folder, as installed.
        list(APPEND new_options
             "$<INSTALL_INTERFACE:-fmacro-prefix-map=$<INSTALL_PREFIX>/${installed_include}/=${replacement}>")
      else()
        list(APPEND new_options "${option}")
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${new_options}")
  endif()
endfunction()

foreach(target IN LISTS KEST_INSTALLED_LIBRARIES KEST_INSTALLED_INTERFACES)
  kest_installed_interface(${target})
endforeach()
# The mesh kit's map covers its own folder only ("kestmesh/..."), so that a
# program linking both libraries keeps the daemon library's map.
get_target_property(_kest_mesh_options kestmesh INTERFACE_COMPILE_OPTIONS)
string(REPLACE "$<INSTALL_PREFIX>/${CMAKE_INSTALL_INCLUDEDIR}/=" "$<INSTALL_PREFIX>/${CMAKE_INSTALL_INCLUDEDIR}/kestmesh/=kestmesh/"
       _kest_mesh_options "${_kest_mesh_options}")
set_target_properties(kestmesh PROPERTIES INTERFACE_COMPILE_OPTIONS "${_kest_mesh_options}")

# Installed libraries find each other in their own folder, the programs in
# ../lib.
set_target_properties(${KEST_INSTALLED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(kestwifiupdater PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS ${KEST_INSTALLED_LIBRARIES} ${KEST_INSTALLED_INTERFACES}
        EXPORT kest-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS kestwifiupdater RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/mesh/dbus/com.kestrova.mesh.conf
        DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/dbus-1/system.d)

# One export of every installed target, shared by the two packages: the
# platform libraries are common to both, and a target can be exported once.
set(KEST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
install(EXPORT kest-targets NAMESPACE kest:: DESTINATION ${KEST_CMAKE_DIR}/kest)
foreach(package kestmesh kestwifidaemon)
  set(KEST_PACKAGE ${package})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kest-package-config.cmake.in
                                ${PROJECT_BINARY_DIR}/cmake/${package}-config.cmake
                                INSTALL_DESTINATION ${KEST_CMAKE_DIR}/${package})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/${package}-config-version.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${package}-config.cmake
                ${PROJECT_BINARY_DIR}/cmake/${package}-config-version.cmake
          DESTINATION ${KEST_CMAKE_DIR}/${package})
endforeach()

# pkg-config: the prefix is found from the file's own folder.
file(RELATIVE_PATH KEST_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KEST_PC_TO_PREFIX "${KEST_PC_TO_PREFIX}")
foreach(package kestmesh kestwifidaemon)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${package}.pc.in ${PROJECT_BINARY_DIR}/cmake/${package}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${package}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
