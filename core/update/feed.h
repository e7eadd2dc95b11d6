// The update feed: the JSON document the download host serves, the request address built
// from a configured endpoint, and the choice of the feed entry for this platform.
//
// A feed names its release with `version` (or `name` in its place, never both), any
// number of leading "v"s dropped; `notes` and an RFC 3339 `pub_date` are optional. The
// package is either one entry per platform key in `platforms` ({`url`, `signature`}) or
// the top-level `url` and `signature` for every platform; with `platforms` present the
// top-level pair is ignored. Other keys are ignored. The reasons below are the texts a
// refused document gives; the check puts "update check failed: " before them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/update/version.h"

namespace update {

inline constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet = "the `signature` field was not set on the updater response";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";

struct FeedEntry {
  std::string url;
  std::string signature;  // the Base64 text of a minisign signature file
  bool operator==(const FeedEntry&) const = default;
};

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;                    // as the feed wrote it
  std::optional<std::map<std::string, FeedEntry>> platforms;
  std::optional<FeedEntry> everywhere;                    // the top-level pair, without platforms
};

// Reads a feed document that is already JSON; the error is the document's reason.
base::Result<Release> read_feed(const base::Json& doc);

// "invalid value for `pub_date`: {}"
std::string invalid_pub_date(std::string_view text);
// "None of the fallback platforms `["a", "b"]` were found in the response `platforms` object"
std::string no_fallback_platform(const std::vector<std::string>& keys);

// The platform keys in the order they are tried: target-arch-kind, then target-arch;
// only the short key without an installer kind.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       const std::optional<std::string>& installer_kind);

// The entry of the first key that has one (or the top-level pair without `platforms`).
base::Result<FeedEntry> choose_entry(const Release& release, const std::vector<std::string>& keys);

struct EndpointValues {
  std::string current_version;
  std::string target;
  std::string arch;
  std::string bundle_type;  // "deb", "rpm", "appimage", "msi", "nsis", "app" or "unknown"
};

// The version with control characters, "+", DEL and every non-ASCII byte percent-encoded.
std::string encode_version(std::string_view version);

// The endpoint with every placeholder replaced, the encoded forms (%7B%7Bname%7D%7D) first
// and then the plain ones ({{name}}); the version goes in encoded.
std::string request_url(std::string_view endpoint, const EndpointValues& values);

// True for an absolute http or https address with a host.
bool is_valid_url(std::string_view url);

}  // namespace update
