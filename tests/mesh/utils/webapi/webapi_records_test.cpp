// WebAPI call records and the judging of replies.
#include <gmock/gmock.h>
#include <syslog.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestmesh/utils/json_text.hpp"
#include "kestmesh/utils/webapi_request.hpp"
#include "kestmesh/utils/webapi_response.hpp"
#include "support/syslog_capture.hpp"

using namespace KEST::MESH::SDK;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Parses JSON text for the expectations. A failure is reported with the text, and the returned
// value stays null because FromString leaves its output alone on failure.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(JsonText::FromString(text, value)) << text;
    return value;
}

// Every judged Response in this file is tied to this call. Its null params and lack of uploads
// give the "[null][uploadFiles:0]" tail of the debug form.
const Request kProgress("KEST.Core.Upgrade", 1, "progress", Json::Value());

}  // namespace

TEST(MeshWebapiJsonText, CompactTextAndStrictParse)
{
    EXPECT_EQ(JsonText::ToString(Parse(R"({ "a" : [1, 2], "b": {"c": "x"} })")), R"({"a":[1,2],"b":{"c":"x"}})");
    EXPECT_EQ(JsonText::ToString(Json::Value()), "null");
    Json::Value untouched = 7;
    // Each input is refused in turn: empty text, an unclosed object, two top-level values, a bare
    // word and trailing text. The 7 checked each time shows that a refusal never writes the
    // output.
    for (const char* bad : {"", "{", "{} {}", "nope", "{\"a\":1} x"}) {
        EXPECT_FALSE(JsonText::FromString(bad, untouched)) << bad;
        EXPECT_EQ(untouched, Json::Value(7));
    }
    Json::Value top;
    // A top-level array parses, so the strictness is about syntax and trailing text, not about
    // requiring an object.
    ASSERT_TRUE(JsonText::FromString("[1]", top));
    EXPECT_TRUE(top.isArray());
}

TEST(MeshWebapiRequest, TextsShowCallAndHideTokenFromPlainText)
{
    EXPECT_EQ(kProgress.ToString(), "[KEST.Core.Upgrade][1][progress]");
    EXPECT_EQ(kProgress.ToDebugString(), "[KEST.Core.Upgrade][1][progress][null][uploadFiles:0]");

    // The last argument is the connection timeout, which GetConnectionTimeout reads back, as the
    // upload request below shows with 0.
    const RemoteRequest remote("fe80::1", 5001, "tok", kProgress, 10);
    EXPECT_EQ(remote.ToString(), "[fe80::1][KEST.Core.Upgrade][1][progress]");
    // The port and session token appear only in the debug form; the plain form adds only the host.
    EXPECT_EQ(remote.ToDebugString(), "[fe80::1][5001][tok][KEST.Core.Upgrade][1][progress][null][uploadFiles:0]");

    // This form names the call directly and takes upload descriptors, each pairing a form field
    // name with a file path, kept in the order given.
    const RemoteRequest upload("fe80::2", 5001, "tok", "KEST.Core.Upgrade.Patch", 2, "upload",
                               Parse(R"({"x": 1})"), 0,
                               {{"file", "/tmp/a.pat"}, {"sig", "/tmp/a.sig"}});
    EXPECT_EQ(upload.ToDebugString(),
              "[fe80::2][5001][tok][KEST.Core.Upgrade.Patch][2][upload][{\"x\":1}][uploadFiles:1]");
    EXPECT_EQ(upload.GetHost(), "fe80::2");
    EXPECT_EQ(upload.GetPort(), 5001);
    EXPECT_EQ(upload.GetSession(), "tok");
    EXPECT_EQ(upload.GetConnectionTimeout(), 0);
    ASSERT_EQ(upload.GetUploadFiles().size(), 2u);
    EXPECT_EQ(upload.GetUploadFiles()[1].filePath, "/tmp/a.sig");
}

TEST(MeshWebapiRequest, ToJSONSetsCallMembersOverParams)
{
    const Request call("KEST.Core.Foo", 3, "set", Parse(R"({"api": "other", "method": 1, "keep": true})"));
    // ToJSON copies the params and writes api, version and method over them, so "other" and 1 are
    // replaced while "keep" survives. Null params leave just the three call members.
    EXPECT_EQ(call.ToJSON(), Parse(R"({"api": "KEST.Core.Foo", "version": 3, "method": "set", "keep": true})"));
    EXPECT_EQ(kProgress.ToJSON(), Parse(R"({"api": "KEST.Core.Upgrade", "version": 1, "method": "progress"})"));
    // The request's own params are not changed by ToJSON.
    EXPECT_EQ(call.GetParam()["api"], Json::Value("other"));
}

TEST(MeshWebapiRequest, CompoundLeavesOutUploadsAndLogsThem)
{
    // The capture starts before the CompoundRequest is built, because its constructor writes the
    // line checked below.
    kest::test::SyslogCapture log;
    const Request a("KEST.A", 1, "get", Parse(R"({"n": 1})"));
    const Request withFile("KEST.B", 1, "upload", Json::Value(), {{"file", "/tmp/x"}});
    const Request c("KEST.C", 2, "list", Json::Value());
    const CompoundRequest compound({a, withFile, c}, true);

    // Any compound goes out as one call to a fixed entry api, version 1, method "request".
    EXPECT_EQ(compound.ToString(), "[KEST.Entry.Request][1][request]");
    // Each wrapped call appears as its ToJSON form in the given order, with the uploading call
    // left out.
    EXPECT_EQ(compound.GetParam(), Parse(R"({"compound": [{"n": 1, "api": "KEST.A", "version": 1, "method": "get"},
                                                          {"api": "KEST.C", "version": 2, "method": "list"}],
                                              "stop_when_error": true})"));
    EXPECT_TRUE(compound.GetUploadFiles().empty());
    EXPECT_EQ(compound.requests.size(), 3u);  // the copy keeps every call
    EXPECT_TRUE(compound.stopWhenError);
    ASSERT_TRUE(log.WaitFor("CompoundRequest"));
    const auto records = log.Drain();
    // There is one record, for the one skipped call, and nothing for the two calls that were kept.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level(), LOG_ERR);
    EXPECT_THAT(records[0].message,
                testing::MatchesRegex("utils/webapi_request:[0-9]+ CompoundRequest cannot handle request with "
                                      "upload, ignoring \\[\\[KEST.B\\]\\[1\\]\\[upload\\]\\]"));

    const CompoundRequest empty({}, false);
    EXPECT_EQ(empty.GetParam(), Parse(R"({"compound": [], "stop_when_error": false})"));
}

// How every reply shape is judged.
TEST(MeshWebapiResponse, JudgesReplyShapes)
{
    // Expected valid and success flags, CheckHaveData result and errorCode for one reply text.
    struct Case {
        const char* text;
        bool valid, success, haveData;
        int errorCode;
    };
    // Valid needs a boolean success. A success reply is valid only when data is absent or an
    // object, so array or null data invalidates it while success stays true. A failure reply is
    // valid only with an error object holding an int code; a 1e12 code, too big for an int, is
    // refused, and any other failure shape leaves errorCode 0. CheckHaveData asks only whether
    // data is an object, so {"success": 1, "data": {}} has data though it is invalid.
    const Case cases[] = {
        {R"({"success": true, "data": {"a": 1}})", true, true, true, 0},
        {R"({"success": true})", true, true, false, 0},
        {R"({"success": true, "data": []})", false, true, false, 0},
        {R"({"success": true, "data": null})", false, true, false, 0},
        {R"({"success": false, "error": {"code": 105}})", true, false, false, 105},
        {R"({"success": false, "error": {"code": "105"}})", false, false, false, 0},
        {R"({"success": false, "error": {}})", false, false, false, 0},
        {R"({"success": false, "error": 105})", false, false, false, 0},
        {R"({"success": false})", false, false, false, 0},
        {R"({"success": "true"})", false, false, false, 0},
        {R"({"success": 1, "data": {}})", false, false, true, 0},
        {R"({})", false, false, false, 0},
        {R"([{"success": true}])", false, false, false, 0},
        {R"("success")", false, false, false, 0},
        {R"(42)", false, false, false, 0},
        {"", false, false, false, 0},
        {"<html>502</html>", false, false, false, 0},
        {R"({"success": false, "error": {"code": 1e12}})", false, false, false, 0},
    };
    for (const Case& c : cases) {
        // api, method and version come from the request, whatever the reply text holds.
        const Response fromText(std::string(c.text), kProgress);
        EXPECT_EQ(fromText.valid, c.valid) << c.text;
        EXPECT_EQ(fromText.success, c.success) << c.text;
        EXPECT_EQ(fromText.CheckHaveData(), c.haveData) << c.text;
        EXPECT_EQ(fromText.errorCode, c.errorCode) << c.text;
        EXPECT_EQ(fromText.api, "KEST.Core.Upgrade");
        EXPECT_EQ(fromText.method, "progress");
        EXPECT_EQ(fromText.version, 1);
        // GetData succeeds only when valid, success and haveData all hold, so the {"success": 1,
        // "data": {}} row gets false.
        Json::Value data = "untouched";
        EXPECT_EQ(fromText.GetData(data), c.valid && c.success && c.haveData) << c.text;
    }
}

TEST(MeshWebapiResponse, UnparsableTextLeavesEmptyJudgement)
{
    // This constructor takes api, version and method one by one. Unparsable text leaves reply
    // null, both flags false and errorCode 0.
    const Response r(std::string("not json"), "KEST.X", 2, "get");
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_TRUE(r.reply.isNull());
    EXPECT_EQ(r.api, "KEST.X");
    EXPECT_EQ(r.version, 2);
    int i = 3;
    // Getters fail on such a response and leave the output at 3.
    EXPECT_FALSE(r.GetIntField("percent", i));
    EXPECT_EQ(i, 3);

    // A default Response gives the same empty judgement, with version 0.
    const Response empty;
    EXPECT_FALSE(empty.valid);
    EXPECT_EQ(empty.version, 0);
    EXPECT_TRUE(empty.reply.isNull());
}

TEST(MeshWebapiResponse, TypedGettersConvertOnlyMatchingTypes)
{
    const Response r(Parse(R"({"success": true, "data": {"percent": 50, "s": "50", "b": true, "d": 1.5,
                                                        "o": {"k": 1}, "a": [1]}})"),
                     kProgress);
    int i = -1;
    EXPECT_TRUE(r.GetIntField("percent", i));
    EXPECT_EQ(i, 50);
    i = -1;
    // The string "50" is not converted: a getter reads a member only when its JSON type matches,
    // and both refusals leave i at -1.
    EXPECT_FALSE(r.GetIntField("s", i));
    EXPECT_FALSE(r.GetIntField("missing", i));
    EXPECT_EQ(i, -1);
    std::string s = "keep";
    EXPECT_FALSE(r.GetStringField("percent", s));
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(r.GetStringField("s", s));
    EXPECT_EQ(s, "50");
    bool b = false;
    EXPECT_TRUE(r.GetBoolField("b", b));
    EXPECT_TRUE(b);
    double d = 0;
    EXPECT_TRUE(r.GetDoubleField("d", d));
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_TRUE(r.GetDoubleField("percent", d));  // an integer is a number too
    Json::Value v;
    EXPECT_TRUE(r.GetObjectField("o", v));
    EXPECT_EQ(v["k"], Json::Value(1));
    // An array is not an object, though GetArrayField accepts it.
    EXPECT_FALSE(r.GetObjectField("a", v));
    EXPECT_TRUE(r.GetArrayField("a", v));
    EXPECT_TRUE(v.isArray());

    // Member tests work on any value and refuse non-objects.
    EXPECT_FALSE(r.CheckIntMember(Parse("[1]"), "0"));
    EXPECT_TRUE(r.CheckIntMember(Parse(R"({"x": 1})"), "x"));

    // A failed reply gives no fields even when it carries data.
    const Response failed(Parse(R"({"success": false, "error": {"code": 1}, "data": {"percent": 50}})"), kProgress);
    EXPECT_FALSE(failed.GetIntField("percent", i));
}

TEST(MeshWebapiResponse, CopiesKeepFlagsWithoutJudgingAgain)
{
    Response r(Parse(R"({"success": true})"), kProgress);
    r.valid = false;  // a caller's change survives a copy
    // Copy construction keeps the flags as set instead of judging the reply again, which would
    // make valid true.
    const Response copy = r;
    EXPECT_FALSE(copy.valid);
    EXPECT_TRUE(copy.success);
    Response assigned;
    assigned = r;
    EXPECT_FALSE(assigned.valid);
    EXPECT_EQ(assigned.api, "KEST.Core.Upgrade");
}

// The outer reply is judged as a Response would judge it. Then data.has_fail fills hasFail, and
// each data.result element becomes a Response judged against that element's own api, method and
// version, not the request's.
TEST(MeshWebapiCompoundResponse, ParsesInnerReplies)
{
    const CompoundRequest request({kProgress}, false);
    const CompoundResponse r(Parse(R"({"success": true, "data": {"has_fail": true, "result": [
        {"api": "KEST.A", "method": "get", "version": 1, "success": true, "data": {"v": 7}},
        {"api": "KEST.B", "method": "set", "version": 2, "success": false, "error": {"code": 400}}]}})"),
                             request);
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.hasFail);
    ASSERT_EQ(r.responses.size(), 2u);
    int v = 0;
    EXPECT_TRUE(r.responses[0].GetIntField("v", v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(r.responses[0].api, "KEST.A");
    EXPECT_EQ(r.responses[1].errorCode, 400);
    EXPECT_EQ(r.responses[1].method, "set");
    EXPECT_EQ(r.responses[1].version, 2);
}

TEST(MeshWebapiCompoundResponse, BadInnerOrOuterShapes)
{
    const CompoundRequest request({kProgress}, false);
    struct Case {
        const char* text;
        bool valid, success;
        int errorCode;
        size_t kept;
    };
    // Elements are read in order and reading stops at the first bad one, keeping the earlier ones.
    // A missing or non-boolean has_fail, a result that is not an array, or missing data makes the
    // reply invalid while success stays true. An outer failure with a proper error is valid and
    // reads no inner replies.
    const Case cases[] = {
        // second element lacks "version": first kept, not valid
        {R"({"success": true, "data": {"has_fail": false, "result": [
            {"api": "A", "method": "m", "version": 1, "success": true},
            {"api": "B", "method": "m", "success": true}]}})", false, true, 0, 1},
        // inner reply not valid on its own
        {R"({"success": true, "data": {"has_fail": true, "result": [
            {"api": "A", "method": "m", "version": 1, "success": false}]}})", false, true, 0, 0},
        {R"({"success": true, "data": {"result": []}})", false, true, 0, 0},
        {R"({"success": true, "data": {"has_fail": "no", "result": []}})", false, true, 0, 0},
        {R"({"success": true, "data": {"has_fail": false, "result": {}}})", false, true, 0, 0},
        {R"({"success": true})", false, true, 0, 0},
        {R"({"success": true, "data": {"has_fail": false, "result": []}})", true, true, 0, 0},
        {R"({"success": false, "error": {"code": 119}})", true, false, 119, 0},
        {"garbage", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        const CompoundResponse r(std::string(c.text), request);
        EXPECT_EQ(r.valid, c.valid) << c.text;
        EXPECT_EQ(r.success, c.success) << c.text;
        EXPECT_EQ(r.errorCode, c.errorCode) << c.text;
        EXPECT_EQ(r.responses.size(), c.kept) << c.text;
    }
    // CheckValid agrees with the valid flag, and hasFail stays false, since an outer failure
    // carries no data to read.
    const CompoundResponse outerFail(Parse(R"({"success": false, "error": {"code": 119}})"), request);
    EXPECT_TRUE(outerFail.CheckValid());
    EXPECT_FALSE(outerFail.hasFail);

    // Built from a judged Response: same outcome as from its reply.
    const Response base(Parse(R"({"success": true, "data": {"has_fail": false, "result": [
        {"api": "A", "method": "m", "version": 1, "success": true}]}})"), request);
    const CompoundResponse fromBase(base);
    EXPECT_TRUE(fromBase.valid);
    EXPECT_EQ(fromBase.responses.size(), 1u);
}
