/*
 * Carries the GlobalData log level to the system logger and to a level file. Subscribed and each
 * Notify apply the level in a fixed order. First the logger's rule file is rewritten and reloaded.
 * Then the level name is written to the level file, which IsDebugLogLevel reads back.
 */
#include "global/log_level_helper.hpp"

#include <sys/wait.h>
#include <syslog.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "global/global_data.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/file_utils.hpp"
#include "utils/exec.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::LogLevel;

namespace {

// The rule file byte for byte: the filter is the only thing that changes in
// it, so its final line end must survive the rewrite too.
std::string ReadRuleFile(const std::string& path)
{
    // Binary mode keeps line ends exactly, so an unchanged file still compares equal after the
    // rewrite.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw RuntimeError("Failed to read file: %s", path.c_str());
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw RuntimeError("Failed to read file: %s", path.c_str());
    }
    return content;
}

}  // namespace

std::string LogLevelHelper::GetStrLogLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "err";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Information:
        return "info";
    case LogLevel::Debug:
        return "debug";
    }
    // Only a value outside the four enumerators reaches this point.
    syslog(LOG_ERR, "%s:%d Unknown Value of LogLevel: %d, use default: Information.", KEST_SRC, __LINE__,
           static_cast<int>(level));
    return "info";
}

bool LogLevelHelper::IsDebugLogLevel()
{
    try {
        return Util::GetFileContent(kLevelFilePath) == "debug";
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to get file content, error: %s", KEST_SRC, __LINE__, e.what());
        // An unreadable level file counts as debug.
        return true;
    }
}

void LogLevelHelper::UpdateDebugLevelForTool(LogLevel level) const
{
    Util::CatchLogContinue(KEST_SRC, __LINE__,
                           [&] { Util::SaveFileContent(kLevelFilePath, GetStrLogLevel(level)); });
}

void LogLevelHelper::ApplyLogLevel(LogLevel level) const
{
    const std::string content = ReadRuleFile(kRuleFilePath);
    // For example, with Debug, "level(warning..emerg);" becomes "level(debug..emerg);". The
    // pattern is compiled once, on the first call.
    static const std::regex filter(R"(level\(\w+.\.emerg\);)", std::regex::ECMAScript);
    const std::string replacement = Util::StringFormat("level(%s..emerg);", GetStrLogLevel(level).c_str());
    const std::string updated = std::regex_replace(content, filter, replacement);
    // When nothing matches, or the same level is already set, the file is not written and the
    // logger is not reloaded.
    if (updated == content) {
        return;
    }
    Util::SaveFileContent(kRuleFilePath, updated);
    const auto [status, output] = Util::Exec(kReloadCommand);
    // A failed reload is only logged, so the level file is still updated.
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to apply log level, error: %s", KEST_SRC, __LINE__, output.c_str());
    }
}

void LogLevelHelper::Subscribed(const std::shared_ptr<GlobalData>& globalData)
{
    Notify(globalData);
}

void LogLevelHelper::Notify(const std::shared_ptr<GlobalData>& globalData)
{
    const LogLevel level = globalData->GetLogLevel();
    // A rule file that cannot be read throws here, so the level file is not updated either.
    ApplyLogLevel(level);
    UpdateDebugLevelForTool(level);
}

}  // namespace KEST::Wifi::Daemon
