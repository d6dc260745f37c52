// The rtnetlink request helper against the sandbox namespace's kernel.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libnetlink/libnetlink.h"

namespace {

// Opens an rtnetlink socket with no multicast groups and closes it when the scope ends; a failed
// open is recorded as a test failure, but construction still completes.
struct Handle {
    rtnl_handle rth{};
    Handle() { EXPECT_EQ(rtnl_open(&rth, 0), 0); }
    ~Handle() { rtnl_close(&rth); }
};

// Dump filter: ignores messages other than RTM_NEWLINK, indexes the attributes that follow the
// ifinfomsg, and appends the interface name when one is present; returning 0 lets the dump
// continue.
int CollectLinkNames(nlmsghdr* message, void* arg)
{
    auto* names = static_cast<std::vector<std::string>*>(arg);
    if (message->nlmsg_type != RTM_NEWLINK) return 0;
    auto* link = static_cast<ifinfomsg*>(NLMSG_DATA(message));
    rtattr* table[IFLA_MAX + 1];
    parse_rtattr(table, IFLA_MAX, IFLA_RTA(link), static_cast<int>(IFLA_PAYLOAD(message)));
    if (table[IFLA_IFNAME] != nullptr) names->emplace_back(static_cast<const char*>(RTA_DATA(table[IFLA_IFNAME])));
    return 0;
}

}  // namespace

TEST(RtnlHelper, DumpsTheKernelsLinks)
{
    Handle handle;
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    ASSERT_EQ(rtnl_dump_request(&handle.rth, RTM_GETLINK, &request, sizeof(request)), 0);
    std::vector<std::string> names;
    ASSERT_EQ(rtnl_dump_filter_nc(&handle.rth, &CollectLinkNames, &names, 0), 0);
    // A fresh network namespace holds only lo, so the dump must yield exactly that one name.
    EXPECT_EQ(names, (std::vector<std::string>{"lo"}));

    // A filter's negative result ends the dump with it.
    ASSERT_EQ(rtnl_dump_request(&handle.rth, RTM_GETLINK, &request, sizeof(request)), 0);
    EXPECT_EQ(rtnl_dump_filter_nc(
                  &handle.rth, [](nlmsghdr*, void*) { return -7; }, nullptr, 0),
              -7);
}

TEST(RtnlHelper, TalkReportsTheKernelsAnswer)
{
    Handle handle;
    struct {
        nlmsghdr header;
        ndmsg neigh;
        char buffer[32];
    } request{};
    // Starts the length at header plus ndmsg so that addattr_l appends the attribute right after
    // them.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_NEWNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE;
    request.neigh.ndm_family = AF_BRIDGE;
    request.neigh.ndm_ifindex = 999999;  // no such interface
    request.neigh.ndm_state = NUD_PERMANENT;
    request.neigh.ndm_flags = NTF_MASTER;
    const unsigned char mac[6] = {2, 0, 0, 0, 0, 1};
    ASSERT_EQ(addattr_l(&request.header, sizeof(request), NDA_LLADDR, mac, sizeof(mac)), 0);
    // 16 bytes of header plus 12 of ndmsg make 28, and the attribute is 4 bytes of header plus 6
    // of address, padded to 12, giving 40.
    EXPECT_EQ(request.header.nlmsg_len, 40u);
    errno = 0;
    // The kernel refuses the unknown interface index, and rtnl_talk passes this on as -1 with
    // errno set to ENODEV.
    EXPECT_EQ(rtnl_talk(&handle.rth, &request.header, nullptr), -1);
    EXPECT_EQ(errno, ENODEV);

    // An acknowledged request: a neighbour entry on lo.
    struct {
        nlmsghdr header;
        ndmsg neigh;
        char buffer[64];
    } add{};
    add.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    add.header.nlmsg_type = RTM_NEWNEIGH;
    add.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE;
    add.neigh.ndm_family = AF_INET;
    add.neigh.ndm_ifindex = static_cast<int>(if_nametoindex("lo"));
    add.neigh.ndm_state = NUD_PERMANENT;
    const unsigned char address[4] = {127, 0, 0, 9};
    ASSERT_EQ(addattr_l(&add.header, sizeof(add), NDA_DST, address, sizeof(address)), 0);
    ASSERT_EQ(addattr_l(&add.header, sizeof(add), NDA_LLADDR, mac, sizeof(mac)), 0);
    nlmsghdr* answer = nullptr;
    const int rc = rtnl_talk(&handle.rth, &add.header, &answer);
    // lo has no link-layer neighbours: whichever the kernel says, the answer
    // is the kernel's own reply to this request.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->nlmsg_type, NLMSG_ERROR);
    EXPECT_EQ(answer->nlmsg_seq, add.header.nlmsg_seq);
    // The kernel's error field is 0 for an acknowledgement, and rtnl_talk must return 0 exactly
    // when it is.
    const int error = static_cast<nlmsgerr*>(NLMSG_DATA(answer))->error;
    EXPECT_EQ(rc == 0, error == 0);
    free(answer);
}

TEST(RtnlHelper, AttributesStayInsideTheBuffer)
{
    struct {
        nlmsghdr header;
        char buffer[12];
    } request{};
    // The buffer leaves 12 bytes after the header; a 32-bit attribute takes 8 bytes, 4 of header
    // and 4 of data, so the first fits and the second would overrun.
    request.header.nlmsg_len = NLMSG_HDRLEN;
    EXPECT_EQ(addattr32(&request.header, sizeof(request), 1, 7), 0);
    EXPECT_EQ(request.header.nlmsg_len, NLMSG_HDRLEN + 8u);
    // A refused attribute returns -1 and leaves nlmsg_len unchanged.
    EXPECT_EQ(addattr32(&request.header, sizeof(request), 2, 8), -1);
    EXPECT_EQ(request.header.nlmsg_len, NLMSG_HDRLEN + 8u);

    rtattr* table[3];
    // Parsing the 8 written bytes with a maximum type of 2 fills slot 1 and leaves slot 2 null,
    // even though the table was never initialised.
    parse_rtattr(table, 2, reinterpret_cast<rtattr*>(request.buffer), 8);
    ASSERT_NE(table[1], nullptr);
    EXPECT_EQ(*static_cast<std::uint32_t*>(RTA_DATA(table[1])), 7u);
    EXPECT_EQ(table[2], nullptr);
}
