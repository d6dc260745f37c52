/*
 * Edits the unsectioned top of a key=value file and leaves every other line as it was.
 * ReadFileText splits the file into lines, and Classify marks key lines by the same rules the
 * reader uses. The set and remove calls change the line list, and WriteFileText writes the whole
 * file back atomically, with its old mode or 0644 for a new file. IsValidKey and MakeLine are
 * shared through file_text.hpp with the section editor.
 */
#include "kestcore/key_value_write.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "kest/text_check.hpp"
#include "kestplatform/sys_util.hpp"

namespace kest::core::internal {

bool IsValidKey(const std::string& key)
{
    // A leading '#' or '[' would be read back as a comment or header, '=' would split the key, and
    // edge blanks would be trimmed away by the reader. Such keys are therefore refused.
    if (key.empty() || key.front() == '#' || key.front() == '[') return false;
    if (key.front() == ' ' || key.front() == '\t' || key.back() == ' ' || key.back() == '\t') return false;
    return key.find('=') == std::string::npos && !kest::text::BreaksLine(key);
}

// The line `format` makes of key and value, ending in one newline; nothing
// when the format is refused.
std::optional<std::string> MakeLine(const std::string& format, const std::string& key, const std::string& value)
{
    std::string line;
    int strings = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            line += format[i];
            continue;
        }
        // A lone '%' at the end of the format is refused.
        if (i + 1 >= format.size()) return std::nullopt;
        const char conv = format[++i];
        if (conv == '%') {
            line += '%';
        } else if (conv == 's' && strings < 2) {
            line += strings == 0 ? key : value;
            ++strings;
        } else {
            return std::nullopt;
        }
    }
    // Exactly two %s are needed, as in "%s=%s" or "%s = \"%s\"".
    if (strings != 2) return std::nullopt;
    // Example: format "%s=%s" with key A and value 1 gives "A=1\n". A format that already ends in
    // a newline gets no second one.
    if (line.empty() || line.back() != '\n') line += '\n';
    // The check runs on the line without its closing newline, so the newline kept or added above
    // does not count against it.
    if (kest::text::BreaksLine(line.substr(0, line.size() - 1))) return std::nullopt;
    return line;
}

}  // namespace kest::core::internal

namespace {

using kest::core::internal::IsValidKey;
using kest::core::internal::MakeLine;

constexpr mode_t kNewFileMode = 0644;

enum class LineKind { kOther, kKey, kSection };

// What a line of the file is, by the reader's rules; `key` gets the key.
LineKind Classify(const std::string& line, std::string& key)
{
    // Blank lines and '#' comments are other lines. Any line whose first non-blank is '[' counts
    // as a header, even without a closing ']'.
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return LineKind::kOther;
    if (line[start] == '[') return LineKind::kSection;
    const std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) return LineKind::kOther;
    // The key runs from the first non-blank to '=', with trailing blanks removed.
    key = line.substr(start, eq - start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return LineKind::kKey;
}

// A file held as a line list, plus what is needed to write it back the same way: whether it
// existed, its mode and whether its last line ended in a newline.
struct FileText {
    bool exists = false;
    mode_t mode = kNewFileMode;
    std::vector<std::string> lines;  // without their newlines
    bool endsWithNewline = true;
};

// False when the file exists but cannot be read.
bool ReadFileText(const std::string& path, FileText& out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file is not an error: out keeps exists false, no lines and mode 0644, so a set
        // creates the file. Any other stat failure is an error.
        return errno == ENOENT;
    }
    out.exists = true;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    out.mode = st.st_mode & 07777;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    const std::string text = all.str();
    std::size_t pos = 0;
    // Splits on '\n' only, so a carriage return stays inside its line. Example: "a\nb" gives lines
    // a and b with endsWithNewline false; "a\n" gives just a; an empty file gives no lines.
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            out.lines.push_back(text.substr(pos));
            out.endsWithNewline = false;
            break;
        }
        out.lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return true;
}

bool WriteFileText(const std::string& path, const FileText& file)
{
    std::string text;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        text += file.lines[i];
        // A newline goes between lines, and after the last one only when endsWithNewline is set.
        if (i + 1 < file.lines.size() || file.endsWithNewline) text += '\n';
    }
    // Counts as success when the atomic writer returns an empty string.
    return kest::platform::WriteFileAtomically(path, text, file.mode).empty();
}

}  // namespace

extern "C" int KLIBCFileSetKeyValue(const char* path, const char* key, const char* value, const char* format)
{
    if (path == nullptr || key == nullptr || value == nullptr) return -1;
    const std::string wanted(key);
    const std::string val(value);
    if (!IsValidKey(wanted) || kest::text::BreaksLine(val)) return -1;
    // With no format the line is key=value. MakeLine's closing newline is cut off because
    // WriteFileText adds line breaks itself.
    const std::optional<std::string> made = MakeLine(format != nullptr ? format : "%s=%s\n", wanted, val);
    if (!made) return -1;
    const std::string line = made->substr(0, made->size() - 1);

    FileText file;
    if (!ReadFileText(path, file)) return -1;
    // A last line without its newline gets one before anything is added.
    file.endsWithNewline = true;
    // The end of the file is the insertion point when the file has no section header.
    std::size_t insertAt = file.lines.size();
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        std::string name;
        const LineKind kind = Classify(file.lines[i], name);
        if (kind == LineKind::kSection) {
            // A new key goes just before the first header, so it stays in the part the reader
            // searches. Example: A=1, [s], B=2 plus C=3 gives A=1, C=3, [s], B=2.
            insertAt = i;
            break;
        }
        // Only the first matching line is replaced, and the file is written at once; later
        // duplicates of the key stay.
        if (kind == LineKind::kKey && name == wanted) {
            file.lines[i] = line;
            return WriteFileText(path, file) ? 0 : -1;
        }
    }
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    return WriteFileText(path, file) ? 0 : -1;
}

extern "C" int KLIBCFileRemoveKey(const char* path, const char* key)
{
    if (path == nullptr || key == nullptr) return -1;
    const std::string wanted(key);
    // An empty key removes nothing and counts as success.
    if (wanted.empty()) return 0;
    if (!IsValidKey(wanted)) return -1;
    FileText file;
    if (!ReadFileText(path, file)) return -1;
    // A missing file has nothing to remove, so this is success and no file is created.
    if (!file.exists) return 0;
    std::vector<std::string> kept;
    bool removed = false;
    bool inSections = false;
    for (const std::string& l : file.lines) {
        std::string name;
        // After the first header every line is treated as an other line. Only keys above the first
        // section are removed, and every matching line there goes.
        const LineKind kind = inSections ? LineKind::kOther : Classify(l, name);
        if (kind == LineKind::kSection) inSections = true;
        if (kind == LineKind::kKey && name == wanted) {
            removed = true;
            continue;
        }
        kept.push_back(l);
    }
    // When nothing matched, the file is not written.
    if (!removed) return 0;
    file.lines = std::move(kept);
    return WriteFileText(path, file) ? 0 : -1;
}
