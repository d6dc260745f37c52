/*
 * Runs the updater through UpdaterTest's Run and checks how it handles its command line, reading
 * back the exit code, stdout, stderr and the log lines that Run and Logs expose. The cases cover
 * usage errors, a build number that does not parse, a recent build that needs no work, the model
 * check done before any dispatch, and which conversion a build number selects. CommandLine's SetUp
 * writes a kestinfo.conf with a supported kestbios and an empty mesh.conf, so in most cases only
 * the arguments vary.
 */
#include <string>
#include <vector>

#include "support/files.hpp"
#include "updater_env.hpp"

namespace kest::test::updater {
namespace {

// Every usage error must print exactly this to stdout, so any change to the help text has to be
// made here too.
const std::string kUsage =
    "Usage: kestwifiupdater option\n"
    "  Options: \n"
    "    --update-config oldBuildNumber     update config from old build number to current.\n"
    "\n";

class CommandLine : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        // hx3520bn passes the model check. TheModelIsCheckedBeforeAnyDispatch overwrites this file
        // to make that check fail.
        WriteFile("/etc/kestinfo.conf", "kestbios=hx3520bn\nmesh_network_role=cap\n");
        WriteFile("/usr/kest/etc/mesh/mesh.conf", R"({"repeater_nodes": []})");
    }
};

TEST_F(CommandLine, UsageErrorsPrintTheUsageAndExitWithOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Only an exact, case-sensitive --update-config given as the first argument is accepted. The
    // bare option gets the build-number message, and no argument at all gets the usage with an
    // empty stderr.
    const Case cases[] = {
        {{}, ""},
        {{"--bogus"}, "Invalid option: --bogus\n\n"},
        {{"--update-config=9000"}, "Invalid option: --update-config=9000\n\n"},
        {{"--UPDATE-CONFIG", "9000"}, "Invalid option: --UPDATE-CONFIG\n\n"},
        {{"9000", "--update-config"}, "Invalid option: 9000\n\n"},
        {{"--update-config"}, "Need to provide build number.\n\n"},
    };
    for (const Case& c : cases) {
        const UpdaterRun run = Run(c.args);
        // Labels each failure with its first argument, because several cases share the same
        // expectations.
        const std::string what = c.args.empty() ? "(no argument)" : c.args[0];
        EXPECT_EQ(run.exitCode, 1) << what;
        EXPECT_EQ(run.out, kUsage) << what;
        EXPECT_EQ(run.err, c.err) << what;
    }
    // A usage error writes nothing to the log, so the log stays empty across all six runs.
    EXPECT_EQ(Logs(), std::vector<std::string>{});
}

TEST_F(CommandLine, ABuildNumberThatIsNoNumberFailsNamingStoi)
{
    const UpdaterRun run = Run({"--update-config", "abc"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    // The error text is the message of the exception std::stoi throws. The log line adds the raw
    // argument, and stdout gets no usage text.
    EXPECT_EQ(run.err, "Failed to update config, error: stoi\n");
    EXPECT_TRUE(Logged("kestwifiupdater:N Failed to update config, error: stoi, buildNumber: abc"));
}

TEST_F(CommandLine, RecentBuildsNeedNothingAndExtraArgumentsAreIgnored)
{
    // The second argument list shows that nothing after the build number is checked.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--update-config", "9225"},
                                                 std::vector<std::string>{"--update-config", "9225", "x", "--bogus"}}) {
        const UpdaterRun run = Run(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
    // Each run logs one identical line, and neither run creates anything in the wifi folder.
    EXPECT_EQ(Logs(), (std::vector<std::string>{"kestwifiupdater:N update nothing from 9225.",
                                                "kestwifiupdater:N update nothing from 9225."}));
    EXPECT_EQ(ListFolder("/usr/kest/etc/wifi"), std::vector<std::string>{});
}

TEST_F(CommandLine, TheModelIsCheckedBeforeAnyDispatch)
{
    // An upper-case kestbios is refused, although lower-case hx1410bn passes elsewhere. The
    // refusal comes before 9225's no-op path is reached.
    WriteFile("/etc/kestinfo.conf", "kestbios=HX1410BN\n");
    UpdaterRun run = Run({"--update-config", "9225"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Failed to update config, error: Invalid kestbios value: HX1410BN\n");
    EXPECT_TRUE(Logged("kestwifiupdater:N Failed to update config, error: Invalid kestbios value: HX1410BN, "
                       "buildNumber: 9225"));

    // A kestinfo.conf without a kestbios key also fails before dispatch, and its message names
    // both the key and the file.
    WriteFile("/etc/kestinfo.conf", "mesh_network_role=re\n");
    run = Run({"--update-config", "9225"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Failed to update config, error: key [kestbios] not found in /etc/kestinfo.conf\n");
}

TEST_F(CommandLine, TheBuildNumberChoosesTheConversion)
{
    // Without legacy or 1.3 files each conversion stops with its own
    // failure, which tells which one ran.
    const std::string legacy = "Failed to update config, error: Failed to get bssid from kest_mac_address\n";
    const std::string rebuild = "Failed to update config, error: some old config files are not existed.\n";
    struct Case {
        const char* build;
        std::string err;
    };
    // Builds up to 8227 go to the legacy migration, and 8228 through 9224 go to the 1.3 rebuild.
    // stoi skips leading spaces and takes a sign, so -5 and " +12" are read as small numbers. It
    // stops at the first non-digit, so 9000x is read as 9000. 2147483648 overflows int and fails
    // with the same stoi text as a non-number.
    const Case cases[] = {
        {"8227", legacy}, {"-5", legacy},      {" +12", legacy},     {"8228", rebuild},
        {"9224", rebuild}, {"9000x", rebuild}, {"2147483648", "Failed to update config, error: stoi\n"},
    };
    for (const Case& c : cases) {
        const UpdaterRun run = Run({"--update-config", c.build});
        EXPECT_EQ(run.exitCode, 1) << c.build;
        EXPECT_EQ(run.err, c.err) << c.build;
    }
}

}  // namespace
}  // namespace kest::test::updater
