/*
 * Tests ScanTree, which holds scanned devices and parent-to-child links and builds the list of
 * devices to configure. A test builds a tree with Tree, may drop weak links with
 * RemoveLowRssiLink, marks reachable devices with RemoveIsolated, and then calls
 * GenerateConfigureDeviceList. The list depends on the isolated flags, so RemoveIsolated must run
 * first, or only device 0 is listed. Results are flattened to strings: one character per device
 * for isolation and "name[delegates]" entries for the list. Parent id 255 is treated as no parent
 * throughout.
 */
#include "kestmesh/scan/scan_tree.hpp"

#include <syslog.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/syslog_capture.hpp"

namespace {

using KEST::MESH::SDK::HX7840;
using KEST::MESH::SDK::Scan::ConfigureDeviceList;
using KEST::MESH::SDK::Scan::ScanDevice;
using KEST::MESH::SDK::Scan::ScanDeviceV2;
using KEST::MESH::SDK::Scan::ScanLink;
using KEST::MESH::SDK::Scan::ScanTree;
using kest::test::SyslogCapture;

// A link as the tests write it, parent first. Tree passes it to ScanLink in that class's (child,
// rssi, parent) order.
struct Link {
    unsigned int parent;
    unsigned int child;
    int rssi;
};

// Devices 0 .. count-1 named "n<id>", and the links in the given order.
ScanTree Tree(unsigned int count, const std::vector<Link>& links)
{
    ScanTree tree;
    for (unsigned int id = 0; id < count; ++id) {
        // Each device's id equals its index. MACs end in id % 10, so they repeat after ten
        // devices.
        tree.devices.emplace_back(id, "n" + std::to_string(id), "00:4b:9e:00:00:0" + std::to_string(id % 10), 0,
                                  HX7840, 0, 0);
    }
    for (const Link& l : links) tree.links.emplace_back(l.child, l.rssi, l.parent);
    return tree;
}

std::string Isolation(const ScanTree& tree)
{
    std::string out;
    for (const ScanDevice& d : tree.devices) out += d.isolated ? 'I' : '-';
    return out;
}

// "n0[] n1[n0] ..." : each entry's name with its delegates.
std::string Text(const ConfigureDeviceList& list)
{
    std::ostringstream out;
    for (const auto& [device, delegates] : list) {
        // tellp is nonzero once anything has been written, so every entry after the first gets a
        // leading space.
        out << (out.tellp() ? " " : "") << device.name << "[";
        for (std::size_t i = 0; i < delegates.size(); ++i) out << (i ? "," : "") << delegates[i];
        out << "]";
    }
    return out.str();
}

TEST(MeshScanTreeRecords, DevicesStartIsolatedAndLinksTakeTheParentLast)
{
    const ScanDevice empty;
    EXPECT_EQ(empty.id, 0u);
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.mac.ToString(), "00:00:00:00:00:00");
    // Devices start isolated until RemoveIsolated clears the flag.
    EXPECT_TRUE(empty.isolated);
    const ScanDevice full(4, "n4", "00:4B:9E:01:02:03", -3, HX7840, 1, 2);
    // MAC text is stored in lowercase.
    EXPECT_EQ(full.mac.ToString(), "00:4b:9e:01:02:03");
    EXPECT_EQ(full.model, HX7840);
    EXPECT_TRUE(full.isolated);
    const ScanDeviceV2 second("n5", "zz", 1, HX7840, 2, 3, 4, 5, -6);
    // A MAC that does not parse is kept but is not formalized.
    EXPECT_FALSE(second.mac.IsFormalized());
    EXPECT_EQ(second.aux5, -6);
    const ScanLink link(1, -40, 0);
    EXPECT_EQ(link.child, 1u);
    EXPECT_EQ(link.rssi, -40);
    EXPECT_EQ(link.parent, 0u);
}

TEST(MeshScanTree, FindsTheLastDeviceWithAnIdAndTellsLinksBySourceAndTarget)
{
    ScanTree tree = Tree(2, {{0, 1, -40}});
    // A second device with id 1 is appended, and lookup returns this later one.
    tree.devices.emplace_back(1, "later", "00:4b:9e:00:00:09", 0, HX7840, 0, 0);
    EXPECT_EQ(tree.FindDeviceByDeviceId(1).name, "later");
    // An unknown id gives a default device (id 0, empty name, isolated) rather than an error.
    const ScanDevice missing = tree.FindDeviceByDeviceId(9);
    EXPECT_EQ(missing.id, 0u);
    EXPECT_EQ(missing.name, "");
    EXPECT_TRUE(missing.isolated);
    EXPECT_TRUE(ScanTree().FindDeviceByDeviceId(0).name.empty());

    // Links are matched on child and parent only, so a different rssi still matches.
    EXPECT_TRUE(tree.checkExistence(ScanLink(1, -90, 0)));
    EXPECT_FALSE(tree.checkExistence(ScanLink(0, -40, 1)));
    EXPECT_FALSE(tree.checkExistence(ScanLink(1, -40, 255)));
}

TEST(MeshScanTree, DropsLinksOfRssiMinusNineAndAboveButNeverParentlessOnes)
{
    // -9 and above are dropped, so -9, 5 and -8 go while -10 and -80 stay. 255>0 stays because
    // parentless links are exempt.
    ScanTree tree = Tree(3, {{0, 1, -9}, {0, 1, -10}, {255, 2, 0}, {0, 2, 5}, {1, 2, -80}, {0, 2, -8}});
    tree.RemoveLowRssiLink();
    std::string kept;
    for (const ScanLink& l : tree.links) kept += std::to_string(l.parent) + ">" + std::to_string(l.rssi) + " ";
    EXPECT_EQ(kept, "0>-10 255>0 1>-80 ");
}

TEST(MeshScanTree, MarksExactlyTheDevicesReachableFromDeviceZero)
{
    struct Case {
        const char* what;
        unsigned int devices;
        std::vector<Link> links;
        std::string isolation;
    } cases[] = {
        {"a device heard by device 1 but hearing none", 3, {{0, 1, -40}, {2, 1, -40}}, "--I"},
        {"a chain and a cycle", 5, {{3, 4, -40}, {0, 1, -40}, {1, 2, -40}, {2, 1, -40}, {4, 3, -40}}, "---II"},
        {"links naming devices beyond the list", 3, {{0, 7, -40}, {7, 1, -40}, {0, 2, -40}}, "-I-"},
        {"no links", 2, {}, "-I"},
        {"an empty tree", 0, {{0, 1, -40}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanTree tree = Tree(c.devices, c.links);
        tree.RemoveIsolated();
        EXPECT_EQ(Isolation(tree), c.isolation);
    }
}

TEST(MeshScanTree, ParentIdTwoHundredFiftyFiveMeansNoParentEvenWithADeviceOfThatId)
{
    // With 257 devices there is a device 255. The link 0->255 reaches it, but 255->256 counts as
    // parentless, so 256 stays isolated and is left off the list.
    ScanTree tree = Tree(257, {{0, 255, -40}, {255, 256, -40}});
    tree.RemoveIsolated();
    EXPECT_FALSE(tree.devices[255].isolated);
    EXPECT_TRUE(tree.devices[256].isolated);
    EXPECT_EQ(Text(tree.GenerateConfigureDeviceList()), "n0[] n255[n0]");
}

TEST(MeshScanTree, ListsDeviceZeroThenTheArborescenceBreadthFirstWithEveryDelegate)
{
    struct Case {
        const char* what;
        unsigned int devices;
        std::vector<Link> links;
        std::string list;
    } cases[] = {
        {"the stronger path wins, every hearing device is a delegate", 3, {{0, 1, -50}, {0, 2, -30}, {1, 2, -60}},
         "n0[] n1[n0] n2[n0,n1]"},
        {"a parentless link neither blocks the tree nor names a delegate", 3,
         {{0, 1, -40}, {255, 1, -50}, {1, 2, -40}}, "n0[] n1[n0] n2[n1]"},
        {"breadth first, children in increasing order", 5, {{0, 2, -40}, {2, 3, -40}, {0, 1, -40}, {1, 4, -40}},
         "n0[] n1[n0] n2[n0] n4[n1] n3[n2]"},
        {"an isolated device is not listed but may still be a delegate", 3, {{0, 1, -40}, {2, 1, -90}},
         "n0[] n1[n0,n2]"},
        {"a name once per link", 2, {{0, 1, -40}, {0, 1, -50}}, "n0[] n1[n0,n0]"},
        {"links beyond the list take no part", 3, {{0, 1, -40}, {0, 9, -90}, {9, 2, -90}, {1, 2, -40}},
         "n0[] n1[n0] n2[n1]"},
        // Taking the lighter link into each device of the cycle 1-2 first
        // and then breaking it gives 0>1, 3>2, 1>3; the least tree differs.
        {"the least tree, not the first one found", 4,
         {{1, 3, -6}, {3, 2, -7}, {1, 2, -8}, {0, 1, -6}, {3, 2, -2}, {2, 1, -8}},
         "n0[] n1[n0,n2] n2[n3,n1,n3] n3[n1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanTree tree = Tree(c.devices, c.links);
        tree.RemoveIsolated();
        EXPECT_EQ(Text(tree.GenerateConfigureDeviceList()), c.list);
    }
}

TEST(MeshScanTree, WithoutReachabilityOrDevicesOnlyDeviceZeroIsListed)
{
    // Without RemoveIsolated every device is still isolated, so only device 0 is listed.
    ScanTree tree = Tree(3, {{0, 1, -40}, {1, 2, -40}});
    EXPECT_EQ(Text(tree.GenerateConfigureDeviceList()), "n0[]");

    // With no devices, the single entry is a default device with no delegates.
    const ConfigureDeviceList empty = ScanTree().GenerateConfigureDeviceList();
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].first.id, 0u);
    EXPECT_EQ(empty[0].first.name, "");
    EXPECT_TRUE(empty[0].first.isolated);
    EXPECT_TRUE(empty[0].second.empty());
}

TEST(MeshScanTree, LogsEachPotentialDelegateAtDebugLevel)
{
    // One debug line is expected per real-parent link into a listed device. The parentless 255->2
    // link logs nothing.
    ScanTree tree = Tree(3, {{0, 1, -50}, {255, 2, -50}, {1, 2, -60}});
    tree.RemoveIsolated();
    SyslogCapture capture;
    const ConfigureDeviceList list = tree.GenerateConfigureDeviceList();
    std::vector<std::string> lines;
    for (const auto& r : capture.Drain()) {
        EXPECT_EQ(r.level(), LOG_DEBUG);
        EXPECT_EQ(r.message.rfind("scan/scan_tree:", 0), 0u) << r.message;
        // Drops the file:line tag, which ends at the first space.
        lines.push_back(r.message.substr(r.message.find(' ') + 1));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"id: 1 [n1] potential WPS delegate: [n0] rssi: -50",
                                               "id: 2 [n2] potential WPS delegate: [n1] rssi: -60"}));
}

}  // namespace
