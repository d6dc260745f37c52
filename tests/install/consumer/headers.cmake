# Another project that includes every installed public header on its own, in
# a file of its own, through the CMake package target that installed it: a
# header that leans on something its package does not install or does not
# provide (an include folder, a definition, a library's headers) fails here
# although no program happens to include it. install_test.sh copies this file
# as CMakeLists.txt and passes KEST_INCLUDE_ROOT, the staged include folder.
# Only the syntax is checked: the headers' code is compiled for real by the
# programs of project.cmake.
cmake_minimum_required(VERSION 3.25)
project(kest_installed_headers LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

find_package(kestmesh 1.0 CONFIG REQUIRED)
find_package(kestwifidaemon 1.0 CONFIG REQUIRED)

if(NOT IS_DIRECTORY "${KEST_INCLUDE_ROOT}")
  message(FATAL_ERROR "KEST_INCLUDE_ROOT (${KEST_INCLUDE_ROOT}) is not a folder")
endif()

# The package target behind each folder of include/: kest::<folder>, but for
# the folders named otherwise than their target. The daemon library's headers
# are included relative to their own folder ("ap/config_line.hpp").
set(_target_of_kest kest_common)
set(_target_of_libnetlink rtnl)

file(GLOB_RECURSE headers RELATIVE "${KEST_INCLUDE_ROOT}" "${KEST_INCLUDE_ROOT}/*.h" "${KEST_INCLUDE_ROOT}/*.hpp")
list(SORT headers)
if(NOT headers)
  message(FATAL_ERROR "no header under ${KEST_INCLUDE_ROOT}")
endif()
set(unowned "")
foreach(header IN LISTS headers)
  string(REGEX MATCH "^[^/]+" folder "${header}")
  set(name "${folder}")
  if(DEFINED _target_of_${folder})
    set(name "${_target_of_${folder}}")
  endif()
  if(NOT TARGET kest::${name} OR header STREQUAL folder)
    list(APPEND unowned "${header}")
    continue()
  endif()
  set(spelled "${header}")
  if(folder STREQUAL "kestwifidaemon")
    string(REGEX REPLACE "^kestwifidaemon/" "" spelled "${header}")
  endif()
  string(MAKE_C_IDENTIFIER "${header}" id)
  set(unit "${CMAKE_CURRENT_BINARY_DIR}/units/${id}.cpp")
  file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${spelled}\"\n")
  if(NOT TARGET headers_of_${name})
    add_library(headers_of_${name} OBJECT)
    target_link_libraries(headers_of_${name} PRIVATE kest::${name})
    target_compile_options(headers_of_${name} PRIVATE -fsyntax-only)
  endif()
  target_sources(headers_of_${name} PRIVATE "${unit}")
endforeach()
if(unowned)
  list(JOIN unowned " " unowned)
  message(FATAL_ERROR "installed headers that no package target provides: ${unowned}")
endif()
