// Identifies the library in core dumps and `strings` output.
extern "C" const char kest_mesh_library[] = "libkestmesh";
