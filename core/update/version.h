// The order of release versions: semantic versions (2.0.0) compared by major, minor and
// patch as numbers, then by the pre-release part (a version without one ranks above one
// with it). Build metadata does not take part in the order, so "0.1.129+x" is the same
// release as "0.1.129" and a feed that adds metadata never offers the running version
// again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_config/app_config.h"

namespace update {

using app_config::SemVer;

// The text without its leading lower-case letters v ("vv1.2.3" gives "1.2.3").
std::string_view strip_leading_v(std::string_view text);

// A feed's version: leading "v"s dropped, then a semantic version; none otherwise.
std::optional<SemVer> parse_release_version(std::string_view text);

// The version in its printed form: major.minor.patch, "-" pre, "+" build.
std::string to_text(const SemVer& v);

// Negative, zero or positive as `a` ranks below, with or above `b`.
int compare(const SemVer& a, const SemVer& b);

// True when `candidate` ranks strictly above `running`.
bool is_newer(const SemVer& candidate, const SemVer& running);

}  // namespace update
