// Resolution of the etcd settings: environment first, then vccsdk.conf, and the
// settings that make the module refuse to run.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "etcd_settings.h"

namespace {

using vccsdk::EtcdSettings;
using vccsdk::SettingsOutcome;
using vccsdk::SettingsSources;

// One row of input and expected result. The inputs (env, conf, confOpenToOthers) pass through
// sourcesOf into a SettingsSources that resolveEtcdSettings reads, so a row needs neither real
// environment variables nor a real vccsdk.conf. The two expected fields are read by the table
// test's loop; the later test that builds a Case by hand states its expectations itself.
struct Case {
    const char* name;
    // Keyed by the full variable name, such as VCCSDK_ETCD_PREFIX, whereas the file text uses the
    // bare name, PREFIX.
    std::map<std::string, std::string> env;
    // The text of the file, not its path. Empty means that no file is given at all, so a row
    // cannot describe a file that exists but is empty.
    std::string conf;
    // Stands in for the file's permissions; it has no effect when conf is empty.
    bool confOpenToOthers;
    SettingsOutcome outcome;
    const char* messagePart;  // for kRefused: a part of the one-line reason
};

SettingsSources sourcesOf(const Case& c) {
    SettingsSources s;
    // The lambda below captures its own copy of the map, so the returned sources do not depend on
    // the Case staying alive.
    const auto env = c.env;
    s.environment = [env](const std::string& name) {
        // An unset variable reads as an empty string, so the resolver cannot tell it from one set
        // to nothing.
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
    };
    if (!c.conf.empty())
        s.confs.push_back(vccsdk::ConfFile{"vccsdk.conf beside the module", c.conf, c.confOpenToOthers});
    // A fixed name keeps the default prefix the same on every machine: it becomes the middle part
    // of /vccbs/alice/.
    s.userName = [] { return std::string("alice"); };
    return s;
}

// Shared by the inputs and the checks: rows put it in the environment or in the file text, and the
// tests then search the error for this same string. A password spelled out separately in a new row
// would escape that search.
const std::string kSecret = "s3cr3t-Pa55";

TEST(EtcdSettings, TableOfCases) {
    const std::string e = "VCCSDK_ETCD_ENDPOINTS";
    const Case cases[] = {
        {"nothing set", {}, "", false, SettingsOutcome::kNoEtcd, ""},
        {"other settings without endpoints",
         {{"VCCSDK_ETCD_PREFIX", "/p/"}},
         "",
         false,
         SettingsOutcome::kNoEtcd,
         ""},
        {"one endpoint", {{e, "http://127.0.0.1:1234"}}, "", false, SettingsOutcome::kEtcd, ""},
        {"list with spaces and a slash",
         {{e, "http://a:1/ , https://b:2"}},
         "",
         false,
         SettingsOutcome::kEtcd,
         ""},
        {"endpoints from the file",
         {},
         "# comment\n\nENDPOINTS = http://h:1\n",
         false,
         SettingsOutcome::kEtcd,
         ""},
        {"not a URL", {{e, "127.0.0.1:2379"}}, "", false, SettingsOutcome::kRefused, "VCCSDK_ETCD_ENDPOINTS"},
        {"a path", {{e, "http://h:1/v3"}}, "", false, SettingsOutcome::kRefused, "ENDPOINTS"},
        {"credentials in the URL",
         {{e, "https://u:pw@h:1"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "ENDPOINTS"},
        {"empty list item", {{e, "http://h:1,"}}, "", false, SettingsOutcome::kRefused, "ENDPOINTS"},
        {"other scheme", {{e, "ftp://h:1"}}, "", false, SettingsOutcome::kRefused, "ENDPOINTS"},
        // The port, beside a good endpoint: 1 to 65535, digits only.
        {"port out of range",
         {{e, "http://127.0.0.1:2379,http://127.0.0.1:70000"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "ENDPOINTS"},
        {"port zero", {{e, "http://h:0"}}, "", false, SettingsOutcome::kRefused, "ENDPOINTS"},
        {"empty port", {{e, "http://h:"}}, "", false, SettingsOutcome::kRefused, "ENDPOINTS"},
        {"port with a sign", {{e, "http://h:-1"}}, "", false, SettingsOutcome::kRefused, "ENDPOINTS"},
        {"two ports", {{e, "http://h:1:2"}}, "", false, SettingsOutcome::kRefused, "ENDPOINTS"},
        {"highest port", {{e, "http://h:65535"}}, "", false, SettingsOutcome::kEtcd, ""},
        {"no port", {{e, "https://h"}}, "", false, SettingsOutcome::kEtcd, ""},
        {"IPv6 host and port", {{e, "http://[::1]:2379"}}, "", false, SettingsOutcome::kEtcd, ""},
        {"IPv6 port out of range",
         {{e, "http://[::1]:65536"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "ENDPOINTS"},
        {"request timeout",
         {{e, "http://h:1"}, {"VCCSDK_ETCD_REQUEST_TIMEOUT_MS", "0"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "REQUEST_TIMEOUT_MS"},
        {"prefix without a final slash",
         {{e, "http://h:1"}, {"VCCSDK_ETCD_PREFIX", "/a"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "PREFIX"},
        {"password over http",
         {{e, "http://h:1"}, {"VCCSDK_ETCD_USER", "u"}, {"VCCSDK_ETCD_PASSWORD", kSecret}},
         "",
         false,
         SettingsOutcome::kRefused,
         "http://"},
        {"password over one http of two",
         {{e, "https://h:1,http://h:2"}, {"VCCSDK_ETCD_USER", "u"}, {"VCCSDK_ETCD_PASSWORD", kSecret}},
         "",
         false,
         SettingsOutcome::kRefused,
         "http://"},
        {"password over https",
         {{e, "https://h:1"}, {"VCCSDK_ETCD_USER", "u"}, {"VCCSDK_ETCD_PASSWORD", kSecret}},
         "",
         false,
         SettingsOutcome::kEtcd,
         ""},
        {"user without password",
         {{e, "https://h:1"}, {"VCCSDK_ETCD_USER", "u"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "without a PASSWORD"},
        {"password without user",
         {{e, "https://h:1"}, {"VCCSDK_ETCD_PASSWORD", kSecret}},
         "",
         false,
         SettingsOutcome::kRefused,
         "without a USER"},
        {"password in a file others may read",
         {},
         "ENDPOINTS=https://h:1\nUSER=u\nPASSWORD=" + kSecret + "\n",
         true,
         SettingsOutcome::kRefused,
         "group or others may read"},
        {"password in a private file",
         {},
         "ENDPOINTS=https://h:1\nUSER=u\nPASSWORD=" + kSecret + "\n",
         false,
         SettingsOutcome::kEtcd,
         ""},
        {"password from the environment, open file without one",
         {{"VCCSDK_ETCD_PASSWORD", kSecret}},
         "ENDPOINTS=https://h:1\nUSER=u\n",
         true,
         SettingsOutcome::kEtcd,
         ""},
        {"unknown name in the file",
         {},
         "ENDPOINTS=http://h:1\nENDPOINT=http://h:2\n",
         false,
         SettingsOutcome::kRefused,
         "line 2"},
        {"line without =",
         {},
         "ENDPOINTS=http://h:1\nPASSWORD\n",
         false,
         SettingsOutcome::kRefused,
         "not a name=value line"},
        {"name twice",
         {},
         "ENDPOINTS=http://h:1\nENDPOINTS=http://h:2\n",
         false,
         SettingsOutcome::kRefused,
         "twice"},
        {"missing CA file",
         {{e, "https://h:1"}, {"VCCSDK_ETCD_CACERT", "/nonexistent/ca.pem"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "CACERT"},
        {"cert without key",
         {{e, "https://h:1"}, {"VCCSDK_ETCD_CERT", "/etc/hostname"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "without a KEY"},
        {"deadline not a number",
         {{e, "http://h:1"}, {"VCCSDK_ETCD_DEADLINE_MS", "5s"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "DEADLINE_MS"},
        {"connect timeout zero",
         {{e, "http://h:1"}, {"VCCSDK_ETCD_CONNECT_TIMEOUT_MS", "0"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "CONNECT_TIMEOUT_MS"},
        {"retry zero allowed",
         {{e, "http://h:1"}, {"VCCSDK_ETCD_RETRY_MS", "0"}},
         "",
         false,
         SettingsOutcome::kEtcd,
         ""},
        {"mirror of another kind",
         {{e, "http://h:1"}, {"VCCSDK_ETCD_MIRROR", "partial"}},
         "",
         false,
         SettingsOutcome::kRefused,
         "MIRROR"},
    };
    for (const Case& c : cases) {
        // All rows fail at the same source lines, so the row's name is what tells them apart in
        // the output.
        SCOPED_TRACE(c.name);
        // Settings and error are fresh for each row, so a reason left by one refusal cannot
        // satisfy the check of the next.
        EtcdSettings s;
        std::string error;
        EXPECT_EQ(vccsdk::resolveEtcdSettings(sourcesOf(c), s, error), c.outcome);
        if (c.outcome == SettingsOutcome::kRefused) {
            // A substring match: "ENDPOINTS" is also found in a reason that spells out
            // VCCSDK_ETCD_ENDPOINTS.
            EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        // No reason, right or wrong, ever shows the password.
        EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    }
}

TEST(EtcdSettings, EnvironmentWinsSettingBySettingAndDefaultsApply) {
    // The environment sets two of the settings and the file sets those two again with other
    // values, plus four more. CONNECT_TIMEOUT_MS is in neither, which leaves it to the default.
    Case c{"",
           {{"VCCSDK_ETCD_ENDPOINTS", "https://env:1,https://env:2/"}, {"VCCSDK_ETCD_DEADLINE_MS", "750"}},
           "ENDPOINTS=http://file:1\nPREFIX=/team/\nDEADLINE_MS=9000\nRETRY_MS=250\nREQUEST_TIMEOUT_MS=400\n"
           "MIRROR=touched\n",
           false,
           SettingsOutcome::kEtcd,
           ""};
    EtcdSettings s;
    std::string error;
    ASSERT_EQ(vccsdk::resolveEtcdSettings(sourcesOf(c), s, error), SettingsOutcome::kEtcd) << error;
    // The environment's list replaces the file's rather than joining it, and the final slash of
    // the second endpoint is dropped.
    EXPECT_EQ(s.endpoints, (std::vector<std::string>{"https://env:1", "https://env:2"}));
    EXPECT_EQ(s.prefix, "/team/");
    // 750 from the environment beats the file's 9000.
    EXPECT_EQ(s.deadlineMs, 750);
    EXPECT_EQ(s.retryMs, 250);
    // Set by neither source, so this is the default.
    EXPECT_EQ(s.connectTimeoutMs, 1000);
    EXPECT_EQ(s.requestTimeoutMs, 400);
    // MIRROR=touched turns the full mirror off; the default, checked below, is on.
    EXPECT_FALSE(s.fullMirror);

    Case d{"", {{"VCCSDK_ETCD_ENDPOINTS", "http://h:1"}}, "", false, SettingsOutcome::kEtcd, ""};
    // s still holds the first result, so the checks below pass only if resolving writes the
    // defaults over old values: retryMs must go from 250 to 5000 and fullMirror from false to
    // true.
    ASSERT_EQ(vccsdk::resolveEtcdSettings(sourcesOf(d), s, error), SettingsOutcome::kEtcd);
    EXPECT_EQ(s.prefix, "/vccbs/alice/");
    EXPECT_EQ(s.deadlineMs, 5000);
    EXPECT_EQ(s.retryMs, 5000);
    EXPECT_EQ(s.requestTimeoutMs, 1000);
    EXPECT_TRUE(s.fullMirror);
}

}  // namespace

namespace {

// Several files: the environment, then the files in the order given (the user's,
// the system's, the module's), setting by setting; each file's own rules.
TEST(EtcdSettings, FilesWinInTheirOrderSettingBySetting) {
    // Built by hand because sourcesOf gives at most one file.
    SettingsSources s;
    s.environment = [](const std::string& name) {
        return name == "VCCSDK_ETCD_DEADLINE_MS" ? std::string("700") : std::string();
    };
    s.userName = [] { return std::string("alice"); };
    // The order of this list is the precedence. The last field marks a file open to others; the
    // second and third are open, which is accepted while neither holds a password.
    s.confs = {{"/home/alice/.config/vccsdk/vccsdk.conf", "PREFIX=/mine/\nDEADLINE_MS=900\n", false},
               {"/etc/vccbs/vccsdk.conf", "ENDPOINTS=https://sys:1\nPREFIX=/sys/\nRETRY_MS=250\n", true},
               {"vccsdk.conf beside the module",
                "ENDPOINTS=https://module:1\nRETRY_MS=1\nCONNECT_TIMEOUT_MS=9\n", true}};
    EtcdSettings out;
    std::string error;
    ASSERT_EQ(vccsdk::resolveEtcdSettings(s, out, error), SettingsOutcome::kEtcd) << error;
    EXPECT_EQ(out.prefix, "/mine/");
    EXPECT_EQ(out.deadlineMs, 700);
    // The first file has no ENDPOINTS, so the search goes on to the second and stops there; the
    // module's endpoint is not added.
    EXPECT_EQ(out.endpoints, (std::vector<std::string>{"https://sys:1"}));
    // 250 from the second file hides the 1 in the third.
    EXPECT_EQ(out.retryMs, 250);
    // Only the last file sets this, so a setting can fall through the whole list.
    EXPECT_EQ(out.connectTimeoutMs, 9);

    // A password counts against the file that gave it: the user's own (closed) file may hold one.
    s.confs[0].text = "USER=alice\nPASSWORD=" + kSecret + "\n";
    // The endpoint still comes from the second file, which is open. That does not matter, because
    // the password itself came from the closed one; the endpoint is https, so the rule against
    // http does not apply either.
    ASSERT_EQ(vccsdk::resolveEtcdSettings(s, out, error), SettingsOutcome::kEtcd) << error;
    EXPECT_EQ(out.user, "alice");
    // Emptied so that the password can now come only from the second file.
    s.confs[0].text.clear();
    // Appended, not assigned: the https endpoint stays, which leaves the open file as the reason
    // to refuse.
    s.confs[1].text += "USER=alice\nPASSWORD=" + kSecret + "\n";
    EXPECT_EQ(vccsdk::resolveEtcdSettings(s, out, error), SettingsOutcome::kRefused);
    // The path matters here, since the module's file is open to others as well.
    EXPECT_NE(error.find("/etc/vccbs/vccsdk.conf holds a PASSWORD"), std::string::npos) << error;
    EXPECT_EQ(error.find(kSecret), std::string::npos);
    // A malformed line names its file.
    s.confs[1].text = "ENDPOINTS\n";
    // The module's file still offers a valid endpoint, yet the result is a refusal: a malformed
    // file is not skipped in favour of the next one.
    EXPECT_EQ(vccsdk::resolveEtcdSettings(s, out, error), SettingsOutcome::kRefused);
    EXPECT_NE(error.find("/etc/vccbs/vccsdk.conf, line 1"), std::string::npos) << error;
}

}  // namespace
