/*
 * Converts JsonSerializable objects to and from JSON text. The object's own Serialize and
 * Deserialize map its fields to a Json::Value; this code only renders that value as styled text or
 * parses text into it. Both directions log failures and return -1, and return 0 on success.
 */
#include "kestmesh/conf/json_serializer.hpp"

#include <syslog.h>

#include <exception>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Conf {

int JsonSerializer::Serialize(const JsonSerializable& object, std::string& text)
{
    Json::Value value;
    if (object.Serialize(value) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to serialize json object", KEST_SRC, __LINE__);
        return -1;
    }
    // The styled form of three-space indentation; this JSON library's own
    // toStyledString indents with tabs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    // This runs only after the object serialized successfully, so on failure the output string
    // keeps its old content.
    text = writer.write(value);
#pragma GCC diagnostic pop
    return 0;
}

int JsonSerializer::Deserialize(JsonSerializable& object, const std::string& text)
{
    Json::Value value;
    bool parsed = false;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
        // The final true asks the reader to keep comments found in the input.
        parsed = reader.parse(text, value, true);
#pragma GCC diagnostic pop
    } catch (const std::exception&) {
        parsed = false;  // e.g. nesting deeper than the library allows
    }
    if (!parsed) {
        syslog(LOG_ERR, "%s:%d Failed to parse json frome input:[%s]", KEST_SRC, __LINE__, text.c_str());
        // A parse failure returns before the object is touched, so the object keeps its earlier
        // state.
        return -1;
    }
    if (object.Deserialize(value) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to deserialize json object", KEST_SRC, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace KEST::MESH::SDK::Conf
