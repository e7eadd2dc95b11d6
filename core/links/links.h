// Links from the agent's windows and tray menu into the product's web site and console.
//
// Every page the agent opens carries one of ten link ids. A link into one of the product's
// own four web hosts (identity, public web site, production and staging console) gets the
// campaign parameters utm_source, utm_medium, utm_campaign and utm_content (the link id),
// so that the web side can tell which link of the desktop agent a visit came from. Sign-in
// and enrollment pages, links that carry campaign parameters already and every other
// address come back unchanged.
//
// The command surface accepts a page request only with a known link id (parse_link_id)
// and only for addresses below the web site's and console's bases; tagging happens after
// that check and keeps the link's scheme, host and path as written, so a tagged link
// starts with the same base as the link it came from.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The product's own web hosts; configuration of the build (placeholders, as the gateway's
// hosts). The console hosts are the control plane's hosts of the agent's configuration.
#ifndef TARVIK_IDENTITY_HOST
#define TARVIK_IDENTITY_HOST "id.welvi.ai"
#endif
#ifndef TARVIK_WEBSITE_HOST
#define TARVIK_WEBSITE_HOST "morvenet.welvi.ai"
#endif
#ifndef TARVIK_CONTROL_PROD_HOST
#define TARVIK_CONTROL_PROD_HOST "console.welvi.ai"
#endif
#ifndef TARVIK_CONTROL_STAGING_HOST
#define TARVIK_CONTROL_STAGING_HOST "console.staging.welvi.ai"
#endif

namespace links {

// The ten link ids, exact and case-sensitive.
std::span<const std::string_view> link_ids();

// The four own hosts of this build, lower case.
std::span<const std::string_view> own_hosts();

// True when `text` is one of the ten link ids.
bool parse_link_id(std::string_view text);

// The link with the campaign parameters added, or the link unchanged (scheme other than
// https, another host, a host with a port or user information, a sign-in or enrollment
// page, a query that already has utm_ parameters, an unknown link id). Never fails.
std::string tag_link(std::string_view link, std::string_view link_id);

// tag_link with the own hosts given (lower case); the tool and the tests use it.
std::string tag_link(std::string_view link, std::string_view link_id, std::span<const std::string_view> hosts);

// True when a parameter name of the query (without the "?") of at least four characters
// starts with "utm_", ASCII letters compared in lower case.
bool query_has_utm(std::string_view query);

// The address to open for a page: tag_link of `base` with the link id.
std::string url_for(std::string_view base, std::string_view link_id);

}  // namespace links
