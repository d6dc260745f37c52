// Writes the RADIUS files that hold secrets through RadiusService, so a test
// can watch the system calls under strace.
// Usage: radius_write_probe FOLDER proxy|client
#include <string>

#include "kestmesh/radius/mesh_radius_proxy.hpp"
#include "kestmesh/radius/radius_service.hpp"

using namespace KEST::MESH::SDK::Radius;

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    RadiusService service(argv[1], "radiusd");
    const std::string what = argv[2];
    if (what == "proxy") {
        // Some 60 KB of home servers.
        MeshRadiusProxy proxy;
        for (int port = 1; port <= 400; ++port) {
            std::shared_ptr<RadiusProxyHomeServer> used;
            proxy.AddTarget(std::make_shared<MeshRadiusProxyAuthHomeServer>(port, std::string(100, 's'),
                                                                            kest::net::utils::IPAddress("10.0.0.1")),
                            used);
        }
        return service.AddProxy(proxy) == 0 ? 0 : 1;
    }
    if (what == "client") {
        const MeshRadiusProxyClient client("node_fe80::1", "secret", kest::net::utils::IPAddress("fe80::1"), "br0");
        return service.AddClient(client) == 0 ? 0 : 1;
    }
    return 2;
}
