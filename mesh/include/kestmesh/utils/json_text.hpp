#pragma once
// Compact one-line JSON text of a value and parsing of a text into a value.
// The mesh kit prints and reads JSON through these two functions only, so
// every log line and every wire text has the same form.

#include <json/json.h>

#include <string>

namespace KEST::MESH::SDK::JsonText {

// The value's compact text: no indentation, no line breaks ({"a":1}).
std::string ToString(const Json::Value& value);

// Parses text into value. false, with value untouched, when the text is not
// one complete JSON document (an empty text does not parse; trailing bytes
// after the document make it fail). Any JSON value is accepted at the top.
bool FromString(const std::string& text, Json::Value& value);

}  // namespace KEST::MESH::SDK::JsonText
