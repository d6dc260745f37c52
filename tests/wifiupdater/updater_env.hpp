#pragma once
// Runs the real kestwifiupdater program inside the test's sandbox, against
// legacy files installed at their real paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/syslog_capture.hpp"

namespace kest::test::updater {

struct UpdaterRun {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// A valid WPS PIN that differs from every PIN of the fixtures.
inline constexpr const char* kFactoryPin = "49226874";
// The unit's stored-string key of the fixtures' sealed passwords.
inline constexpr const char* kStoredStringKey = "5f3a9c0e1d2b4a6978877665544332211001f0e0d0c0b0a09080706050403020";

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Copies fixtures/<name>/root onto / and fixtures/<name>/kernel into
    // /proc/sys/kernel.
    void InstallFixture(const std::string& name);
    UpdaterRun Run(const std::vector<std::string>& args);
    UpdaterRun Migrate(const std::string& build = "8000") { return Run({"--update-config", build}); }
    // Every syslog message received so far, the source line of the
    // "kestwifiupdater:<line> " prefix replaced by N.
    std::vector<std::string> Logs();
    bool Logged(const std::string& text);

    std::unique_ptr<SyslogCapture> syslog_;
    std::vector<std::string> logs_;
};

std::string FixtureDir(const std::string& name);
Json::Value LoadJson(const std::string& path);
// Compares a written JSON file with a golden file, showing both on a mismatch.
void ExpectSameJson(const std::string& written, const std::string& golden);
// File names inside a folder, sorted; empty when the folder does not exist.
std::vector<std::string> ListFolder(const std::string& path);

}  // namespace kest::test::updater
