// The stand-in for the switch-port kernel module, for the test programs that
// run the switch-port receiver's real socket and thread. The kernel here has
// no "kest_port_event" family: these definitions take the place of libnl's for
// the whole program, answer the look-ups of the family and its group, and take
// the group membership as granted.
#include <string>

#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/socket.h>

extern "C" {

int genl_ctrl_resolve(struct nl_sock*, const char* name)
{
    return std::string(name) == "kest_port_event" ? 0x30 : -NLE_OBJ_NOTFOUND;
}

int genl_ctrl_resolve_grp(struct nl_sock*, const char* family, const char* group)
{
    return std::string(family) == "kest_port_event" && std::string(group) == "status_change" ? 7
                                                                                           : -NLE_OBJ_NOTFOUND;
}

int nl_socket_add_membership(struct nl_sock*, int)
{
    return 0;
}

int nl_socket_drop_membership(struct nl_sock*, int)
{
    return 0;
}

}  // extern "C"
