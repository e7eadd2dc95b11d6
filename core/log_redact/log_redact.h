// Redaction of log lines: every line the agent writes to its log files (and every text the
// log export writes) passes through here first. Plain character scans, no regular
// expressions: home-folder user names are cut out of paths, and each whitespace-separated
// word that looks like an e-mail address, a credential, the value of a credential-named key
// or the word after Bearer, Basic or a credential header name becomes "[EMAIL]" or
// "[SECRET]". A path is not taken for a credential as a whole: each of its folder and file
// names, and each value of its query string, is looked at on its own.
#pragma once

#include <string>
#include <string_view>

namespace log_redact {

// The whole text scrubbed line by line; line feeds are kept as they are.
std::string redact_line(std::string_view text);

// One line scrubbed: home-folder user names first, then every word.
std::string redact_home_paths(std::string_view line);

// Appends the scrubbed form of one whitespace-free word to `out`. `next_is_secret` carries
// over from the previous word of the line: it is set after Bearer, Basic or a credential
// key written with its separator and no value ("Authorization:", "password="), and the
// word that follows is then replaced.
void scrub_emails_and_secrets(std::string_view word, std::string& out, bool& next_is_secret);

bool looks_like_email(std::string_view text);
bool looks_like_secret(std::string_view text);
bool looks_like_dotted_id(std::string_view text);
// A word that begins with "/" or "~/" and is made of path characters (letters, digits,
// non-ASCII, "/._-~:,@"; after a "?" also "=&%+"), whose first name does not begin with a
// digit.
bool looks_like_path(std::string_view text);
// The path with each folder or file name that looks like an e-mail address or a
// credential (one with a run of 20 letters and digits holding both) replaced, and in its query string each value that does or whose key is a
// credential key.
std::string scrub_path(std::string_view path);

}  // namespace log_redact
