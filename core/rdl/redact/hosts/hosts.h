// Hosts that events name, and the private categories of hosts: visits to banks, health
// services, web mail, dating sites, religious communities, trade unions and whistleblowing
// platforms must not leave the device. Also the normaliser of account domains. Depends on
// the base layer alone, so the mapping engine can use it without the scrubber's engines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace rdl {

// The lower-case account domain of an e-mail address or domain text: the part after the
// last "@", trimmed of Unicode white space, trailing dots removed, ASCII lower-cased.
std::string normalize_host_name(std::string_view text);

}  // namespace rdl

namespace rdl::redact {

// The bare host of a URL or host text (lower-cased; scheme, user information, port,
// path, query, fragment and trailing dots removed); may be empty.
std::string url_host(std::string_view text);

// The host texts an event's attributes name, borrowed from the map, in this order:
// url.domain, server.address, morvenet.tool.mcp.url_host (each when a string) and the
// member url_host of morvenet.tool.target (when that is an object and the member a string).
std::vector<std::string_view> host_attributes(const base::Json::object_t& attributes);

// The private category of a host ("banking", "health", "webmail", "dating", "religion",
// "union", "whistleblower", or "org" for a host under one of `org_domains`), or nothing.
std::optional<std::string> private_host_category(std::string_view host, const std::vector<std::string>& org_domains);

struct PrivateHostRow {
  std::string category;
  std::string domain;
};

// The built-in table in its order, read once from the carried document; empty when the
// document is broken (then only the banking words make a host private).
const std::vector<PrivateHostRow>& private_host_table();

// Builds the table from a document text (used by the accessor and by the tests).
base::Result<std::vector<PrivateHostRow>> parse_private_host_table(std::string_view document_text);

// The carried document text, unchanged.
std::string_view private_hosts_document_text();

}  // namespace rdl::redact
