// Set-Cookie parsing, reply file names and the platform text: the pure parts
// of the account session, without a server.

#include "ServerLogin.h"
#include "PlatformQuery.h"
#include "modules/core/Utilities.h"

#include <gtest/gtest.h>

using Tamsor::ServerLogin;

namespace
{
    struct CookieCase
    {
        const char* what;
        const char* header;
        std::vector<ServerLogin::SetCookie> expected;
    };

    const char* const date = "Wed, 21 Oct 2026 07:28:00 GMT";
}

TEST (SetCookieParser, Table)
{
    const juce::String a1 = juce::String ("a=1; Expires=") + date + "; Path=/";
    // Each row guards one split rule: a comma inside an Expires date must not start a new cookie,
    // while a comma before a fresh name=value does. hasExpiry is true only for an attribute named
    // exactly Expires, in any letter case, never for Max-Age or a longer name such as expiresSoon.
    const std::vector<CookieCase> cases = {
        { "plain", "a=1", { { "a", "1", false } } },
        { "comma in the date", "a=1; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/", { { "a", "1", true } } },
        { "two cookies joined by a comma", "a=1; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/, b=2; path=/",
          { { "a", "1", true }, { "b", "2", false } } },
        { "blanks after the joining comma", "a=1,   b=2", { { "a", "1", false }, { "b", "2", false } } },
        { "Expires with a capital", "s=x; Expires=Wed, 21 Oct 2026 07:28:00 GMT", { { "s", "x", true } } },
        { "EXPIRES upper case", "s=x; EXPIRES=Wed, 21 Oct 2026 07:28:00 GMT", { { "s", "x", true } } },
        { "= in the value", "tok=abc==; expires=Wed, 21 Oct 2026 07:28:00 GMT", { { "tok", "abc==", true } } },
        { "no = at all", "flag; Path=/", { { "flag", "", false } } },
        { "deleted", "halvane_session=deleted; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Path=/",
          { { "halvane_session", "deleted", true } } },
        { "max-age is not an expiry", "m=1; Max-Age=100", { { "m", "1", false } } },
        { "an attribute merely starting with expires", "e=1; expiresSoon=1", { { "e", "1", false } } },
        { "three, the middle with a date", "a=1, b=2; expires=Wed, 21 Oct 2026 07:28:00 GMT, c=3",
          { { "a", "1", false }, { "b", "2", true }, { "c", "3", false } } },
    };

    for (auto& c : cases)
    {
        auto got = ServerLogin::parseSetCookie (c.header);
        // ASSERT rather than EXPECT stops this test on a count mismatch, so the loop below never
        // indexes past the shorter vector.
        ASSERT_EQ (got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ (got[i].name, c.expected[i].name) << c.what;
            EXPECT_EQ (got[i].value, c.expected[i].value) << c.what;
            EXPECT_EQ (got[i].hasExpiry, c.expected[i].hasExpiry) << c.what;
        }
    }

    // An empty header gives no cookies at all, not one with an empty name.
    EXPECT_TRUE (ServerLogin::parseSetCookie ("").empty());
}

TEST (ReplyFileNames, OnlyPlainNamesBecomeFiles)
{
    // Extra dots inside a name, as in a.json.json, are still plain.
    for (auto* good : { "avatar.png", "credentials_halvane.json", "a.json.json", "notes.txt", "x" })
        EXPECT_TRUE (ServerLogin::isPlainFileName (good)) << good;

    // Rejected: empty names, separators of either slash kind, a leading dot or tilde, and ".."
    // anywhere in the name, as "x_...txt" shows.
    for (auto* bad : { "", "../evil.txt", "..\\evil.txt", "/tmp/evil.txt", ".hidden.txt", "sub/dir.txt",
                       "x_...txt", "..", ".", "a\\b", "~evil.json", "~" })
        EXPECT_FALSE (ServerLogin::isPlainFileName (bad)) << bad;
}

TEST (PlatformQuery, NamesWindowsVersionAndArchitecture)
{
    // The expected text is built from the same helpers the query uses, and it starts with os=win,
    // so this test only passes on Windows.
    auto expected = "os=win&os-version=" + getOSVersion() + "&arch=" + (isRunningOnArm64() ? "arm" : "x64");
    EXPECT_EQ (getPlatformQuery(), expected);
    // The pattern is case-sensitive and also requires a version with three dot-separated parts.
    EXPECT_TRUE (getPlatformQuery().matchesWildcard ("os=win&os-version=*.*.*&arch=*", false));
}
