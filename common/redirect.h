#pragma once

// The rules both programs keep for redirects and for naming an upstream, on libcurl's URL
// parser: plain C++, for the map service too.
#include <optional>
#include <string>

namespace common {

// Redirects are followed by the programs themselves, this many at most.
constexpr int maxRedirects = 5;

bool isRedirect(long status);

// "host:port" of |url| (the port its scheme implies when it names none): what tells upstreams
// apart and names them in messages, never the path or query, which may hold a key;
// unreadableAddress when |url| cannot be read.
constexpr const char* unreadableAddress = "an unreadable address";
std::string authorityOf(const std::string& url);

// Where a redirect from |from| to |to| points when it is not followed ("scheme://host"), or
// nothing when it is: it must stay on the same host and keep its scheme or go from HTTP to
// HTTPS, and name no user or password. |to| may be relative to |from|.
std::optional<std::string> redirectElsewhere(const std::string& from, const std::string& to);

// Whether what was sent to |from| (header lines that may hold a key) may go to |to| as well:
// the same host and port under the same scheme, or the host's HTTPS port for its HTTP one.
// Never from HTTPS to HTTP, nor to another port of the same host.
bool sameOrigin(const std::string& from, const std::string& to);

// Whether |url| names a user or a password ("http://user:secret@host/").
bool hasUserInfo(const std::string& url);

} // namespace common
