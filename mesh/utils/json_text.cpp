/*
 * Converts between Json::Value and text with JsonCpp. ToString writes compact output with no
 * indentation and UTF-8 characters left raw. FromString rejects trailing content after the value.
 */
#include "kestmesh/utils/json_text.hpp"

#include <memory>

namespace KEST::MESH::SDK::JsonText {

std::string ToString(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool FromString(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    // value is replaced only on a successful parse, so it is left untouched on failure.
    value = std::move(parsed);
    return true;
}

}  // namespace KEST::MESH::SDK::JsonText
