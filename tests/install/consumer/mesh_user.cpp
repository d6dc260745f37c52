// Uses the mesh kit as the mesh daemon does: a class of the kit and its
// generated D-Bus binding, both from the installed headers.
#include <cstdio>

#include "kestmesh/dbus/mesh_dbus_codegen.h"
#include "kestmesh/mac.hpp"

int main()
{
    using KEST::MESH::SDK::Mac;
    Mac next;
    if (Mac::CalculateMac(Mac("02:00:00:00:00:ff"), 1, next) != 0) {
        std::puts("mesh: CalculateMac failed");
        return 1;
    }
    // The binding's type is registered by the library at run time.
    const bool binding = gdbus_mesh_skeleton_get_type() != 0;
    std::printf("mesh %s binding=%d\n", next.ToString().c_str(), binding ? 1 : 0);
    return 0;
}
