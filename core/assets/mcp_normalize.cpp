// Normalising one MCP server entry: transport, host, environment names, authentication,
// package, risk flags and vendor.
#include <algorithm>
#include <array>
#include <set>

#include "core/assets/mcp_servers.h"
#include "core/assets/text.h"
#include "core/rdl/contract.h"
#include "core/rdl/redact/scrub.h"

namespace assets {
namespace {

using base::Json;

constexpr std::array<VendorRow, 13> kPackageVendors = {{
    {"@modelcontextprotocol/", "modelcontextprotocol"},
    {"@playwright/mcp", "microsoft"},
    {"@upstash/context7", "upstash"},
    {"@sentry/", "sentry"},
    {"@notionhq/", "notion"},
    {"@linear/", "linear"},
    {"@stripe/", "stripe"},
    {"@supabase/", "supabase"},
    {"@cloudflare/", "cloudflare"},
    {"@github/", "github"},
    {"chrome-devtools-mcp", "google"},
    {"mcp-server-git", "modelcontextprotocol"},
    {"mcp-server-fetch", "modelcontextprotocol"},
}};

// Hosted MCP services by registered domain. The last three name vendors without a
// package row.
constexpr std::array<VendorRow, 11> kHostVendors = {{
    {"mcp.context7.com", "upstash"},
    {"sentry.dev", "sentry"},
    {"notion.com", "notion"},
    {"linear.app", "linear"},
    {"stripe.com", "stripe"},
    {"supabase.com", "supabase"},
    {"cloudflare.com", "cloudflare"},
    {"githubcopilot.com", "github"},
    {"atlassian.com", "atlassian"},
    {"asana.com", "asana"},
    {"paypal.com", "paypal"},
}};

bool is_loopback_host(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

std::optional<std::string> transport_of_type(std::string_view type) {
  const std::string t = text::ascii_lower(type);
  if (t == "stdio") return "stdio";
  if (t == "sse") return "sse";
  if (t == "http" || t == "streamablehttp" || t == "streamable-http") return "http";
  if (t == "ws" || t == "websocket") return "ws";
  return std::nullopt;
}

// Header authentication of step 4, and the headers object that counts (or nullptr).
bool header_auth(const Json& entry, const Json*& headers) {
  headers = nullptr;
  const Json* h = base::find_member(entry, "headers");
  if (!h) h = base::find_member(entry, "http_headers");
  if (h && h->is_object()) {
    headers = h;
    for (const auto& [name, value] : h->items()) {
      const std::string lower = text::ascii_lower(name);
      if (lower == "authorization" || lower.find("api-key") != std::string::npos ||
          lower.find("token") != std::string::npos) {
        return true;
      }
    }
  }
  return base::find_member(entry, "bearer_token_env_var") != nullptr;
}

bool any_string_member_has_secret(const Json* object) {
  if (!object || !object->is_object()) return false;
  for (const auto& [name, value] : object->items()) {
    if (value.is_string() && text_has_secret(value.get_ref<const std::string&>())) return true;
  }
  return false;
}

std::optional<std::string> vendor_of(const std::optional<std::string>& package, const std::optional<std::string>& host) {
  if (package) {
    for (const VendorRow& row : kPackageVendors) {
      if (package->find(row.text) != std::string::npos) return std::string(row.vendor);
    }
  }
  if (host) {
    for (const VendorRow& row : kHostVendors) {
      if (*host == row.text) return std::string(row.vendor);
      if (host->size() > row.text.size() && host->ends_with(row.text) &&
          (*host)[host->size() - row.text.size() - 1] == '.') {
        return std::string(row.vendor);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const VendorRow> package_vendor_table() { return kPackageVendors; }
std::span<const VendorRow> host_vendor_table() { return kHostVendors; }

std::string command_basename(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.size() > 4 && text::ascii_lower(name.substr(name.size() - 4)) == ".exe") name.remove_suffix(4);
  return std::string(name);
}

std::optional<std::string> url_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("#/?"), rest.size()));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    if (const std::size_t close = rest.find(']'); close != std::string_view::npos) rest = rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, std::min(rest.find(':'), rest.size()));
  }
  if (rest.empty()) return std::nullopt;
  return text::ascii_lower(rest);
}

bool text_has_secret(std::string_view value) {
  static const path_salt::PathSalt kNoSalt;
  rdl::Attributes attributes;
  attributes["v"] = std::string(value);
  const auto report = rdl::redact::redact_attribute_map(kNoSalt, attributes, rdl::CollectionLevel::content);
  return report.redactions > 0;
}

bool is_pinned_package(std::string_view package) {
  std::string_view rest = package;
  if (rest.starts_with('@')) rest.remove_prefix(1);
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    const std::string_view version = rest.substr(at + 1);
    return !version.empty() && version != "latest";
  }
  if (const std::size_t eq = package.find("=="); eq != std::string_view::npos) return eq + 2 != package.size();
  if (const std::size_t colon = package.rfind(':'); colon != std::string_view::npos) {
    const std::string_view tag = package.substr(colon + 1);
    return !tag.empty() && tag.find('/') == std::string_view::npos && tag != "latest";
  }
  return false;
}

std::optional<std::string> first_operand_after_subcommand(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i].front() != '-') return text::cut_chars(args[i], kMaxMcpText);
  }
  return std::nullopt;
}

std::optional<std::string> package_from_command(std::string_view command, const std::vector<std::string>& args) {
  const std::string base = command_basename(command);
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args.front());
  if (base == "npx" || base == "uvx" || base == "bunx") {
    for (const std::string& a : args) {
      if (a.empty() || a.front() != '-') return text::cut_chars(a, kMaxMcpText);
    }
    return std::nullopt;
  }
  if (((base == "pnpm" || base == "yarn") && !args.empty() && first == "dlx") ||
      (base == "pipx" && !args.empty() && first == "run")) {
    return first_operand_after_subcommand(args);
  }
  if ((base == "docker" || base == "podman") && !args.empty() && first == "run") {
    static const std::set<std::string_view> kWithValue = {
        "-e",      "-v",       "-p",       "-w",        "-u",        "--env",       "--name",      "--user",
        "--mount", "--volume", "--publish", "--workdir", "--network", "--env-file", "--entrypoint"};
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (kWithValue.contains(a)) {
        ++i;
        continue;
      }
      if (!a.empty() && a.front() == '-') continue;
      return text::cut_chars(a, kMaxMcpText);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

McpServerRow normalize_mcp_server(const McpSourceContext& context, std::string_view name, const Json& entry,
                                  const path_salt::PathSalt& salt, std::optional<bool> enabled) {
  McpServerRow row;
  row.client = context.client;
  row.scope = context.scope;
  row.name = text::cut_chars(name, kMaxMcpText);
  row.plugin_name = context.plugin_name;
  row.enabled = enabled;
  if (context.project_path) row.project_hash = path_salt::hmac_path(salt, path_salt::kKindProject, *context.project_path);

  const std::string* command = base::find_string(entry, "command");
  const std::string* url = nullptr;
  for (std::string_view key : {"url", "httpUrl", "serverUrl"}) {
    if (const Json* v = base::find_member(entry, key)) {
      if (v->is_string()) url = &v->get_ref<const std::string&>();
      break;  // a present value that is no string is not passed over
    }
  }
  std::vector<std::string> args;
  if (const Json* a = base::find_member(entry, "args"); a && a->is_array()) {
    for (const Json& v : *a) {
      if (v.is_string()) args.push_back(v.get<std::string>());
    }
  }
  const std::string* type = base::find_string(entry, "type");

  // 1. Transport.
  std::optional<std::string> transport = type ? transport_of_type(*type) : std::nullopt;
  if (!transport) {
    if (url) {
      transport = url->starts_with("ws") ? "ws" : url->find("/sse") != std::string::npos ? "sse" : "http";
    } else if (command) {
      transport = "stdio";
    } else if (type) {
      transport = "other";
    }
  }
  row.transport = transport;
  // 2. Host.
  if (url) row.url_host = url_host(*url);
  // 3. Environment names (an object's members are sorted and unique already).
  const Json* env = base::find_member(entry, "env");
  if (env && env->is_object()) {
    for (const auto& [key, value] : env->items()) row.env_keys.push_back(key);
  }
  // 4. and 5. Authentication.
  const Json* headers = nullptr;
  const bool by_header = header_auth(entry, headers);
  const Json* oauth = base::find_member(entry, "oauth");
  if (oauth && !oauth->is_null() && !(oauth->is_boolean() && !oauth->get<bool>())) {
    row.auth_type = "oauth";
  } else if (by_header) {
    row.auth_type = "header";
  } else if (!row.env_keys.empty()) {
    row.auth_type = "env";
  } else {
    row.auth_type = "none";
  }
  // 6. Package.
  if (command) {
    row.package = package_from_command(*command, args);
    row.command = text::cut_chars(command_basename(*command), kMaxMcpText);
  }
  // 7. Risk flags.
  std::set<std::string> flags;
  if (row.package && !is_pinned_package(*row.package)) flags.insert("unpinned_package");
  const bool has_dash_c = std::find(args.begin(), args.end(), "-c") != args.end();
  if (has_dash_c && command) {
    const std::string b = command_basename(*command);
    if (b == "bash" || b == "zsh" || b == "sh") flags.insert("shell_wrapper");
  }
  if (url && url->starts_with("http://") && !is_loopback_host(row.url_host)) flags.insert("plain_http");
  if (url && row.auth_type == "none" && !is_loopback_host(row.url_host)) flags.insert("remote_no_auth");
  bool secret = url && text_has_secret(*url);
  if (!secret) secret = std::any_of(args.begin(), args.end(), [](const std::string& a) { return text_has_secret(a); });
  if (!secret && !args.empty()) {
    // A credential split over two arguments shows only in the joined text.
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) joined += ' ';
      joined += args[i];
    }
    secret = text_has_secret(joined);
  }
  if (!secret) secret = any_string_member_has_secret(env) || any_string_member_has_secret(headers);
  if (secret) flags.insert("inline_secret");
  for (const std::string& a : args) {
    if (a == "--privileged" || a == "--net=host" || a == "--network=host") flags.insert("docker_privileged");
  }
  row.risk_flags.assign(flags.begin(), flags.end());
  // 8. Vendor.
  row.catalog_vendor = vendor_of(row.package, row.url_host);
  return row;
}

}  // namespace assets
