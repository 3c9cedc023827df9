#pragma once

#include <string>
#include <vector>

// What the operator may see of a database URL: every password in it replaced by "...". A URL's
// password may stand in its user part ("user:secret@"), in its query ("password=secret", the key
// in any case and percent-encoded as libpq decodes it) or, in libpq's key=value form, as
// "password=secret" or "password = 'se cret'".
inline constexpr char kPasswordMask[] = "...";

std::string UrlWithoutPassword(const std::string& url);

// The passwords a URL carries, as typed and as decoded, and the value of PGPASSWORD when set:
// the texts that no message about this database may hold.
std::vector<std::string> PasswordsOf(const std::string& url);

// message with every password of PasswordsOf(url) replaced by "...", wherever it stands (libpq
// quotes a bad percent-encoded token or a bad option value back, and a password is not safe
// there either).
std::string MessageWithoutPasswords(std::string message, const std::string& url);
