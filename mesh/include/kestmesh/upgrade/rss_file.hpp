#pragma once
// The update server's feed of full firmware updates: fetched with wget into a
// temporary file, then read line by line with a fixed table of tag names (no
// XML parser: the feed has one element per line).

#include <string>

namespace KEST::MESH::SDK::Upgrade {

// Tag names of the feed, numbered as the lookup table gives them. "title"
// stands twice; the lookup takes the first row, so RSS_TAG_ITEM_TITLE is
// never produced.
typedef enum _tag_rss_tag_type_ {
    RSS_TAG_NONE = 0,
    RSS_TAG_RSS = 1,
    RSS_TAG_CHANNEL = 2,
    RSS_TAG_TITLE = 3,
    RSS_TAG_LINK = 4,
    RSS_TAG_PUBDATE = 5,
    RSS_TAG_COPYRIGHT = 6,
    RSS_TAG_ITEM = 7,
    RSS_TAG_ITEM_TITLE = 8,
    RSS_TAG_MAJOR_VER = 9,
    RSS_TAG_MINOR_VER = 10,
    RSS_TAG_BUILD_PHASE = 11,
    RSS_TAG_BUILD_NUM = 12,
    RSS_TAG_BUILD_DATE = 13,
    RSS_TAG_REQ_MAJOR_VER = 14,
    RSS_TAG_REQ_MINOR_VER = 15,
    RSS_TAG_REQ_BUILD_PHASE = 16,
    RSS_TAG_REQ_BUILD_NUM = 17,
    RSS_TAG_REQ_BUILD_DATE = 18,
    RSS_TAG_MODEL = 19,
    RSS_TAG_M_UNIQUE = 20,
    RSS_TAG_M_LINK = 21,
    RSS_TAG_M_CHECKSUM = 22,
} RSS_TAG_TYPE;

// The item being read. Each field is written truncated to its size less one
// and always terminated.
typedef struct _tag_pvxinfo_ {
    char szMajorVer[4];
    char szMinorVer[4];
    char szBuildPhase[16];
    char szBuildNum[16];
    char szBuildDate[16];
    char szReqMajorVer[4];
    char szReqMinorVer[4];
    char szReqBuildPhase[16];
    char szReqBuildNum[16];
    char szReqBuildDate[16];
    char szUnique[64];
    char szLink[1024];
    char szCheckSum[64];
    char szTitle[64];
} PVXINFO;

class RssFile {
public:
    RssFile() = default;
    // Removes the feed file of the last successful GetRssFile.
    ~RssFile();
    RssFile(const RssFile&) = delete;
    RssFile& operator=(const RssFile&) = delete;

    // Fetches the feed for version ("ZTA " is cut off the front; the empty
    // text is allowed) into a new temporary file. false when the settings,
    // the user agent or the download fail: an unreachable server or an HTTP
    // error is a failure, never an empty feed.
    bool GetRssFile(const std::string& version);

    // Title of the first item that offers unique an update from build (its
    // BuildNum above build, its ReqBuildNum at most build). Throws
    // NoPatchException "No patch found" when there is none, RunTimeException
    // "Failed to open RSS file." when the feed file cannot be read.
    std::string GetNextUpdate(const std::string& unique, int build);

    // The mLink of unique's model block in the item whose BuildNum is exactly
    // buildNum; false when there is none. The second form also gives the
    // block's mCheckSum (empty when the block has none).
    bool GetPatchLink(const std::string& unique, const std::string& buildNum, std::string& link);
    bool GetPatchLink(const std::string& unique, const std::string& buildNum, std::string& link,
                      std::string& checksum);

    // One feed line "<name>value</name>" (leading blanks allowed, the rest
    // after the closing tag ignored). false for a line of another form, also
    // (with a log line) when the closing name differs from the opening one.
    bool ParseTagValue(const std::string& line, std::string& tagName, std::string& value, RSS_TAG_TYPE& tagType);
    // The table value of name; tagType unchanged for a name not in the table.
    void ConvertTagNameToTagType(std::string tagName, RSS_TAG_TYPE& tagType);
    // Stores value into the record's field of tagType (nothing for tags
    // without one).
    void SetPvxInfo(RSS_TAG_TYPE tagType, const char* value, PVXINFO& info);

    // The temporary feed file of the last GetRssFile (empty before one).
    const std::string& GetPath() const { return path_; }

    static constexpr const char* kTmpPrefix = "/volume1/@tmp/autoupdate_rss_tmp_file";
    static constexpr const char* kDefaultsInfoFile = "/etc.defaults/kestinfo.conf";
    static constexpr const char* kInfoFile = "/etc/kestinfo.conf";
    // Used when the defaults hold no "rss_server_ssl".
    static constexpr const char* kDefaultFeedBase = "https://autoupdate.kestrova.com/autoupdate/feed.php";

private:
    bool fetched_ = false;
    std::string path_;
};

}  // namespace KEST::MESH::SDK::Upgrade
