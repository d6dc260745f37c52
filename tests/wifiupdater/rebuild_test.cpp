/*
 * Checks the 1.3 rebuild, which folds model.json, country.json, backhaul.json and an optional
 * mesh_role.conf into one global.json. Rebuild13's SetUp writes kestbios=hx7840, and WriteOldFiles
 * lays down the three JSON files from list fragments. One test traces successful merges, what is
 * deleted afterwards and what stays. The other two show that a failure, including a folder where a
 * file should be, leaves global.json unwritten and every old file in place.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <string>

#include "global/global_data.hpp"
#include "support/files.hpp"
#include "updater_env.hpp"
#include "utils/restore_utils.hpp"

namespace kest::test::updater {
namespace {

using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::RestoreUtils;

constexpr const char* kModelJson = "/usr/kest/etc/wifi/model.json";
constexpr const char* kCountryJson = "/usr/kest/etc/wifi/country.json";
constexpr const char* kBackhaulJson = "/usr/kest/etc/wifi/backhaul.json";
constexpr const char* kMeshRoleConf = "/usr/kest/etc/mesh/mesh_role.conf";
constexpr const char* kGlobalJson = "/usr/kest/etc/wifi/global.json";

class Rebuild13 : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        // hx7840 becomes the default_model HX7840 in every expected result.
        WriteFile("/etc/kestinfo.conf", "kestbios=hx7840\n");
    }

    // The fragments are pasted raw into JSON, so callers pass quoted, comma-separated items. An
    // empty string gives an empty array.
    void WriteOldFiles(const std::string& models, const std::string& country, const std::string& bands)
    {
        WriteFile(kModelJson, "{\"connected_models\": [" + models + "]}\n");
        WriteFile(kCountryJson, "{\"country_code\": \"" + country + "\"}\n");
        WriteFile(kBackhaulJson, "{\"radio_frequencies\": [" + bands + "]}\n");
    }
};

TEST_F(Rebuild13, FoldsTheSmallFilesIntoGlobalJson)
{
    struct Case {
        const char* what;
        std::string models, country, bands, role;  // role: mesh_role.conf text, or none when empty
        std::string expected;
    };
    // connected_models comes out without duplicates and in sorted order. is_backhaul_swapped is
    // true when Band5GHz_2 comes before Band5GHz_1, and is_role_repeater only with role=re. Error
    // and MaxCountryCode are accepted as values.
    const Case cases[] = {
        {"repeater, second half first",
         "\"HX3520BN\", \"HX5730BQ\", \"HX3520BN\"", "DE", "\"Band2_4GHz\", \"Band5GHz_2\", \"Band5GHz_1\"",
         "role=re\n",
         R"({"log_level":"Information","country_code":"DE","default_model":"HX7840",
             "mesh_info":{"connected_models":["HX3520BN","HX5730BQ"],"is_role_repeater":true},
             "is_backhaul_swapped":true})"},
        {"first half first, role file without re", "\"HX7840\", \"Error\"", "MaxCountryCode",
         "\"Band5GHz_1\", \"Band5GHz_2\"", "role=cap\n",
         R"({"log_level":"Information","country_code":"MaxCountryCode","default_model":"HX7840",
             "mesh_info":{"connected_models":["Error","HX7840"],"is_role_repeater":false},
             "is_backhaul_swapped":false})"},
        {"empty lists, no role file", "", "US", "", "",
         R"({"log_level":"Information","country_code":"US","default_model":"HX7840",
             "mesh_info":{"connected_models":[],"is_role_repeater":false},"is_backhaul_swapped":false})"},
    };
    for (const Case& c : cases) {
        WriteOldFiles(c.models, c.country, c.bands);
        // Removing the file makes an empty role field really mean no role file.
        std::filesystem::remove(kMeshRoleConf);
        if (!c.role.empty()) {
            WriteFile(kMeshRoleConf, c.role);
        }
        // Whatever global.json held is replaced.
        WriteFile(kGlobalJson, R"({"log_level":"Debug"})");
        const UpdaterRun run = Run({"--update-config", "9000"});
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        WriteFile("/tmp/expected.json", c.expected);
        ExpectSameJson(kGlobalJson, "/tmp/expected.json");
        // model.json and country.json are deleted after the merge. backhaul.json and a role file
        // stay where they were.
        EXPECT_FALSE(Exists(kModelJson)) << c.what;
        EXPECT_FALSE(Exists(kCountryJson)) << c.what;
        EXPECT_TRUE(Exists(kBackhaulJson)) << c.what;
        EXPECT_EQ(Exists(kMeshRoleConf), !c.role.empty()) << c.what;
        // global.json gets the same owner-only mode as the files a migration writes.
        EXPECT_EQ(FileMode(kGlobalJson), 0600u) << c.what;
        // The daemon's own loader takes the file as it is.
        RestoreUtils::LoadFile<GlobalData>(kGlobalJson);
        EXPECT_FALSE(Exists(std::string(kGlobalJson) + ".bad")) << c.what;
    }
}

TEST_F(Rebuild13, AFailureChangesNothing)
{
    struct Case {
        const char* what;
        std::string models, country, bands;
        const char* missing;  // removed before the run, or null
        std::string errStart;
    };
    // A missing file, a lower-case model or a lower-case country each stop the run. The enum
    // messages continue past the shown text, so only their start is compared.
    const Case cases[] = {
        {"backhaul.json missing", "\"HX3520BN\"", "US", "", kBackhaulJson,
         "Failed to update config, error: some old config files are not existed.\n"},
        {"model.json missing", "\"HX3520BN\"", "US", "", kModelJson,
         "Failed to update config, error: some old config files are not existed.\n"},
        {"lower-case model", "\"hx3520bn\"", "US", "", nullptr,
         "Failed to update config, error: Failed to convert string to enum class "
         "[N4KEST4Wifi4Util14SupportedModelE]: hx3520bn: "},
        {"lower-case country", "\"HX3520BN\"", "us", "", nullptr,
         "Failed to update config, error: Failed to convert string to enum class [N4KEST4Wifi11CountryCodeE]: us: "},
    };
    for (const Case& c : cases) {
        WriteOldFiles(c.models, c.country, c.bands);
        if (c.missing != nullptr) {
            std::filesystem::remove(c.missing);
        }
        const UpdaterRun run = Run({"--update-config", "8228"});
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_THAT(run.err, testing::StartsWith(c.errStart)) << c.what;
        // Nothing is written on failure.
        EXPECT_FALSE(Exists(kGlobalJson)) << c.what;
        for (const char* path : {kModelJson, kCountryJson, kBackhaulJson}) {
            // Every file except the one removed on purpose is still on disk.
            EXPECT_EQ(Exists(path), path != c.missing) << c.what << ": " << path;
        }
    }
}

TEST_F(Rebuild13, AFolderCountsAsPresentButCannotBeRead)
{
    WriteOldFiles("\"HX3520BN\"", "US", "");
    std::filesystem::remove(kBackhaulJson);
    // A folder at the backhaul path passes the existence check but cannot be read. The error names
    // the path, and model.json stays.
    MakeDirs(kBackhaulJson);
    const UpdaterRun run = Run({"--update-config", "8228"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, testing::HasSubstr(kBackhaulJson));
    EXPECT_FALSE(Exists(kGlobalJson));
    EXPECT_TRUE(Exists(kModelJson));
}

}  // namespace
}  // namespace kest::test::updater
