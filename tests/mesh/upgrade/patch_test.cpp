/*
 * Tests Patch::ParsePatchInfo on tar archives that MakeArchive writes at test time by running
 * python3's tarfile module, one member per name/content/link triple. Each archive sits at kPath
 * inside kFolder, and Entries lists that folder so tests can check that no extracted member is
 * left beside the archive. A VERSION member yields a full-update record, and a PVX-Security.json
 * member takes precedence and yields a small-update record. Links, oversized members, members only
 * inside a subfolder and unparsable content give an invalid record.
 */
#include "kestmesh/upgrade/patch.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Upgrade::Patch;
using KEST::MESH::SDK::Upgrade::PatchInfo;

namespace {

constexpr const char* kFolder = "/volume1/@mesh_full";
constexpr const char* kPath = "/volume1/@mesh_full/ZTA_1.3_9346.pat";

// One archive member: a regular file with content, or a symbolic link to target.
struct Member {
    std::string name;
    std::string content;
    std::string linkTo;
};

// Builds the archive at test time with Python's tarfile.
void MakeArchive(const std::string& path, const std::vector<Member>& members)
{
    // Arguments after the path are read in groups of three; a non-empty third value makes a
    // symbolic-link member and its content is ignored.
    static const char* kScript = R"(
import io, sys, tarfile
path = sys.argv[1]
with tarfile.open(path, "w") as tar:
    args = sys.argv[2:]
    for i in range(0, len(args), 3):
        name, content, link = args[i], args[i + 1], args[i + 2]
        info = tarfile.TarInfo(name)
        if link:
            info.type = tarfile.SYMTYPE
            info.linkname = link
            tar.addfile(info)
        else:
            data = content.encode()
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
)";
    // Each member adds exactly three arguments, empty strings included, so the script's grouping
    // by three stays aligned.
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kScript, path};
    for (const auto& m : members) {
        argv.push_back(m.name);
        argv.push_back(m.content);
        argv.push_back(m.linkTo);
    }
    // tarfile does not create missing parent folders, so the archive's folder is made first.
    kest::test::MakeDirs(path.substr(0, path.rfind('/')));
    const auto result = kest::test::RunProgram(argv);
    // ASSERT_EQ returns only from this helper on failure; the calling test keeps running.
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    if (dir) closedir(dir);
    return names;
}

// Full-update metadata as key=value lines.
const std::string kVersion = "productversion=1.3\nbuildnumber=9346\nunique=kestrova_dakota_hx3520bn\n";
// Small-update JSON matching kVersion's unique and build, with newest version 4.
const std::string kNano = R"({"unique":"kestrova_dakota_hx3520bn","pvxversion":9346,"smallupdate":[{"version":4}]})";

TEST(PatchInfoRead, FullUpdateFromVersionMember)
{
    MakeArchive(kPath, {{"VERSION", kVersion, ""}, {"rootfs.img", "xxxx", ""}});
    const auto before = Entries(kFolder);
    const PatchInfo info = Patch().ParsePatchInfo(kPath);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.buildNum, 9346);
    EXPECT_EQ(info.nanoNum, 0);
    // nanoNum 0, so the text has no Update suffix.
    EXPECT_EQ(info.fullVersion, "ZTA 1.3-9346");
    EXPECT_EQ(info.unique, "kestrova_dakota_hx3520bn");
    EXPECT_EQ(info.updatePack, kPath);
    // before was listed after the archive was written, so equality means nothing new appeared in
    // the folder.
    EXPECT_EQ(Entries(kFolder), before);  // nothing extracted is left behind
}

TEST(PatchInfoRead, SmallUpdateMemberWinsOverVersion)
{
    MakeArchive(kPath, {{"VERSION", kVersion, ""}, {"PVX-Security.json", kNano, ""}});
    const PatchInfo info = Patch().ParsePatchInfo(kPath);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.buildNum, 9346);
    EXPECT_EQ(info.nanoNum, 4);
    EXPECT_EQ(info.fullVersion, "ZTA 0.0-9346 Update 4");
    EXPECT_EQ(info.updatePack, kPath);
    // After the call the folder holds only the archive again.
    EXPECT_EQ(Entries(kFolder), std::set<std::string>{"ZTA_1.3_9346.pat"});
}

TEST(PatchInfoRead, BadArchivesGiveAnInvalidRecord)
{
    struct Case {
        const char* what;
        std::vector<Member> members;
    };
    const Case cases[] = {
        {"no productversion", {{"VERSION", "buildnumber=9346\nunique=u\n", ""}}},
        {"build not a number", {{"VERSION", "productversion=1.3\nbuildnumber=93x\nunique=u\n", ""}}},
        {"small update that fails its checks", {{"PVX-Security.json", R"({"unique":"u","smallupdate":[]})", ""}}},
        {"neither member", {{"other", "x", ""}}},
        {"member is a link", {{"VERSION", "", "/etc.defaults/VERSION"}}},
        {"member too large", {{"VERSION", kVersion + std::string(Patch::kMaxMemberBytes, '#'), ""}}},
        {"member inside a folder only", {{"sub/VERSION", kVersion, ""}}},
    };
    // The link target exists with valid content, so the link case is invalid only because the
    // member is a link.
    kest::test::WriteFile("/etc.defaults/VERSION", kVersion);
    for (const auto& c : cases) {
        MakeArchive(kPath, c.members);
        const PatchInfo info = Patch().ParsePatchInfo(kPath);
        EXPECT_FALSE(info.valid) << c.what;
        // Every failing case also leaves only the archive in the folder.
        EXPECT_EQ(Entries(kFolder), std::set<std::string>{"ZTA_1.3_9346.pat"}) << c.what;
    }
}

TEST(PatchInfoRead, FileAlreadyInTheFolderIsNeverRead)
{
    MakeArchive(kPath, {{"other", "x", ""}});
    // These files would yield a valid record if read from the folder. The invalid result shows
    // that only members of the archive count.
    kest::test::WriteFile(std::string(kFolder) + "/VERSION", kVersion);
    kest::test::WriteFile(std::string(kFolder) + "/PVX-Security.json", kNano);
    const PatchInfo info = Patch().ParsePatchInfo(kPath);
    EXPECT_FALSE(info.valid);
    // ... and not removed either: it is none of this call's business.
    EXPECT_EQ(kest::test::ReadFile(std::string(kFolder) + "/VERSION"), kVersion);
}

TEST(PatchInfoRead, MissingPatchIsLogged)
{
    kest::test::MakeDirs(kFolder);
    kest::test::SyslogCapture syslog;
    // The patch path does not exist, so the record is invalid and two messages are logged under
    // the upgrade/patch prefix.
    const PatchInfo info = Patch().ParsePatchInfo(std::string(kFolder) + "/none.pat");
    EXPECT_FALSE(info.valid);
    EXPECT_TRUE(syslog.WaitFor("upgrade/patch:"));
    EXPECT_TRUE(syslog.WaitFor("Patch not exist at /volume1/@mesh_full/none.pat"));
    EXPECT_TRUE(syslog.WaitFor("Failed to extract patch info file from /volume1/@mesh_full/none.pat"));
}

}  // namespace
