#include "common/redirect.h"

#include <gtest/gtest.h>

namespace {

// Both programs follow a redirect only on the same host, keeping the scheme or going from HTTP
// to HTTPS; anything else is named by scheme and host, never by path or query.
TEST(Redirect, FollowedOnTheSameHostOnly)
{
    const struct {
        const char* from;
        const char* to;
        const char* elsewhere; // nullptr: followed
    } cases[] = {
        {"http://Maps.example.org/a?k=1", "http://maps.example.org:8080/b", nullptr},
        {"http://maps.example.org/a", "/b?c", nullptr},
        {"http://maps.example.org/a", "https://maps.example.org/a", nullptr},
        {"https://maps.example.org/a", "http://maps.example.org/a", "http://maps.example.org"},
        {"http://maps.example.org/a", "http://10.0.0.1/admin?key=x", "http://10.0.0.1"},
        {"http://maps.example.org/a", "ftp://maps.example.org/a", "ftp://maps.example.org"},
        {"http://maps.example.org/a", "http://[bad", "an unreadable address"},
        {"http://maps.example.org/a", "http://u:pw@maps.example.org/a", "http://maps.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const auto elsewhere = common::redirectElsewhere(c.from, c.to);
        EXPECT_EQ(elsewhere.value_or("followed"),
                  c.elsewhere != nullptr ? c.elsewhere : "followed");
    }
    EXPECT_TRUE(common::isRedirect(307));
    EXPECT_FALSE(common::isRedirect(304));
    EXPECT_EQ(common::authorityOf("https://t.example/a/{z}?key=secret"), "t.example:443");
    EXPECT_EQ(common::authorityOf("http://t.example:81/x"), "t.example:81");
    EXPECT_EQ(common::authorityOf("not a url with a key=secret"), common::unreadableAddress);
}

// Header lines (which may hold a key) go on with a redirect only to the same host and port, or
// from the host's HTTP port to its HTTPS one.
TEST(Redirect, HeadersGoOnToTheSameOriginOnly)
{
    const struct {
        const char* from;
        const char* to;
        bool same;
    } cases[] = {
        {"http://Maps.example.org/a?k=1", "/b", true},
        {"http://maps.example.org/a", "http://maps.example.org:80/b", true},
        {"http://maps.example.org/a", "https://maps.example.org/b", true},
        {"http://maps.example.org:8080/a", "https://maps.example.org/b", false},
        {"https://maps.example.org/a", "http://maps.example.org/b", false},
        {"http://maps.example.org/a", "http://maps.example.org:8080/b", false},
        {"http://maps.example.org/a", "http://other.example.org/a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::sameOrigin(c.from, c.to), c.same) << c.from << " -> " << c.to;
    }
    EXPECT_TRUE(common::hasUserInfo("http://user:secret@maps.example.org/"));
    EXPECT_TRUE(common::hasUserInfo("http://user@maps.example.org/"));
    EXPECT_FALSE(common::hasUserInfo("http://maps.example.org/a?user=x@y"));
}

} // namespace
