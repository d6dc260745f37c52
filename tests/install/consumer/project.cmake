# A program of another project, built on the installed tree through the
# CMake packages alone. install_test.sh copies this file as CMakeLists.txt:
# under that name the test tree would take it for a test folder of its own.
cmake_minimum_required(VERSION 3.25)
project(kest_installed_tree_user LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

find_package(kestmesh 1.0 CONFIG REQUIRED)
find_package(kestwifidaemon 1.0 CONFIG REQUIRED)

add_executable(mesh_user mesh_user.cpp)
target_link_libraries(mesh_user PRIVATE kest::kestmesh)
add_executable(wifi_user wifi_user.cpp)
target_link_libraries(wifi_user PRIVATE kest::kestwifidaemon)
