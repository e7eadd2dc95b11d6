// MCP server records: normalisation, risk flags, vendors and the readers of each source.
#include "core/assets/mcp_servers.h"

#include <gtest/gtest.h>

#include "core/assets/plugins.h"

namespace assets {
namespace {

const path_salt::PathSalt kSalt = path_salt::salt_from_bytes("0123456789abcdef0123456789abcdef");
const McpSourceContext kUser{"claude-code", "user", std::nullopt, std::nullopt};

McpServerRow norm(const std::string& entry) {
  auto j = base::parse_strict(entry);
  EXPECT_TRUE(j) << entry;
  return normalize_mcp_server(kUser, "s", j ? *j : base::Json::object(), kSalt, std::nullopt);
}

std::string flags(const McpServerRow& r) {
  std::string out;
  for (const auto& f : r.risk_flags) out += (out.empty() ? "" : ",") + f;
  return out;
}

TEST(McpServerRows, TransportHostAndAuthentication) {
  struct Case {
    const char* name;
    const char* entry;
    std::optional<std::string> transport;
    std::optional<std::string> host;
    std::string auth;
  };
  const Case cases[] = {
      {"empty object", "{}", std::nullopt, std::nullopt, "none"},
      {"streamable-http any case", R"({"type":"Streamable-HTTP","url":"https://a.example.com"})", "http", "a.example.com", "none"},
      {"unknown type with a command", R"({"type":"pipe","command":"x"})", "stdio", std::nullopt, "none"},
      {"unknown type alone", R"({"type":"pipe"})", "other", std::nullopt, "none"},
      {"type not a string alone", R"({"type":3})", std::nullopt, std::nullopt, "none"},
      {"sse by path", R"({"url":"https://a.example.com/sse"})", "sse", "a.example.com", "none"},
      {"wss", R"({"url":"wss://a.example.com/x"})", "ws", "a.example.com", "none"},
      {"user info, port, case", R"({"url":"https://u:p@API.Example.com:8443/x"})", "http", "api.example.com", "none"},
      {"ipv6 loopback", R"({"url":"http://[::1]:3000/mcp"})", "http", "[::1]", "none"},
      {"no scheme separator", R"({"url":"a.example.com/mcp"})", "http", std::nullopt, "none"},
      {"numeric url hides httpUrl", R"({"url":1,"httpUrl":"https://b.example.com"})", std::nullopt, std::nullopt, "none"},
      {"httpUrl before serverUrl", R"({"serverUrl":"https://c.example.com","httpUrl":"https://b.example.com"})", "http", "b.example.com", "none"},
      {"oauth false and authorization header", R"({"oauth":false,"headers":{"Authorization":"Bearer x"}})", std::nullopt, std::nullopt, "header"},
      {"oauth false and env", R"({"oauth":false,"env":{"K":"v"}})", std::nullopt, std::nullopt, "env"},
      {"oauth null counts as absent", R"({"oauth":null})", std::nullopt, std::nullopt, "none"},
      {"oauth true", R"({"oauth":true,"headers":{"Authorization":"x"}})", std::nullopt, std::nullopt, "oauth"},
      {"oauth object", R"({"oauth":{},"env":{"K":"v"}})", std::nullopt, std::nullopt, "oauth"},
      {"oauth zero is present", R"({"oauth":0})", std::nullopt, std::nullopt, "oauth"},
      {"x-api-key header", R"({"headers":{"X-Api-Key":"k"}})", std::nullopt, std::nullopt, "header"},
      {"token header", R"({"http_headers":{"X-Auth-Token":"k"}})", std::nullopt, std::nullopt, "header"},
      {"accept header", R"({"headers":{"Accept":"x"}})", std::nullopt, std::nullopt, "none"},
      {"headers hides http_headers", R"({"headers":{"Accept":"x"},"http_headers":{"Authorization":"k"}})", std::nullopt, std::nullopt, "none"},
      {"headers not an object", R"({"headers":["Authorization"]})", std::nullopt, std::nullopt, "none"},
      {"bearer env var of any value", R"({"headers":{"Accept":"x"},"bearer_token_env_var":null})", std::nullopt, std::nullopt, "header"},
  };
  for (const Case& c : cases) {
    const McpServerRow r = norm(c.entry);
    EXPECT_EQ(r.transport, c.transport) << c.name;
    EXPECT_EQ(r.url_host, c.host) << c.name;
    EXPECT_EQ(r.auth_type, c.auth) << c.name;
  }
}

TEST(McpServerRows, PackagesAndPinning) {
  struct Case {
    const char* command;
    std::vector<std::string> args;
    std::optional<std::string> package;
    bool unpinned;
  };
  const Case cases[] = {
      {"npx", {"-y", "@scope/pkg"}, "@scope/pkg", true},
      {"npx", {"-y", "@scope/pkg@1.2.3"}, "@scope/pkg@1.2.3", false},
      {"npx", {"@scope/pkg@latest"}, "@scope/pkg@latest", true},
      {"npx", {"pkg@"}, "pkg@", true},
      {"uvx", {"pkg==1.0"}, "pkg==1.0", false},
      {"uvx", {"pkg=="}, "pkg==", true},
      {"bunx", {"", "x"}, "", true},
      {"pnpm", {"dlx", "-s", "pkg@2"}, "pkg@2", false},
      {"yarn", {"add", "pkg"}, std::nullopt, false},
      {"pipx", {"run", "--spec", "pkg"}, "pkg", true},
      {"docker", {"run", "-i", "--rm", "repo/img:1.2"}, "repo/img:1.2", false},
      {"docker", {"run", "img:latest"}, "img:latest", true},
      {"docker", {"run", "img"}, "img", true},
      {"podman", {"run", "registry:5000/img"}, "registry:5000/img", true},
      {"docker", {"run", "img@sha256:abc"}, "img@sha256:abc", false},
      {"docker", {"run", "--rm", "-e", "NAME", "value", "-v", "a:b", "image", "more"}, "value", true},
      {"docker", {"run", "--rm", "-e", "NAME=value", "-v", "a:b", "image", "more"}, "image", true},
      {"docker", {"run", "--rm", "-i"}, std::nullopt, false},
      {"docker", {"exec", "img"}, std::nullopt, false},
      {"/usr/local/bin/npx", {"pkg"}, "pkg", true},
      {"C:\\Program Files\\nodejs\\NPX.EXE", {"pkg"}, std::nullopt, false},
      {"npx", {"-y"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    base::Json entry = {{"command", c.command}, {"args", c.args}};
    const McpServerRow r = normalize_mcp_server(kUser, "s", entry, kSalt, std::nullopt);
    EXPECT_EQ(r.package, c.package) << c.command << " " << base::dump_compact(entry);
    EXPECT_EQ(flags(r).find("unpinned_package") != std::string::npos, c.unpinned) << base::dump_compact(entry);
  }
  EXPECT_EQ(command_basename("C:\\Program Files\\nodejs\\NPX.EXE"), "NPX");
  EXPECT_EQ(command_basename("/bin/.exe"), ".exe");
  EXPECT_EQ(command_basename("tool.Exe"), "tool");
  EXPECT_EQ(package_from_command("npx", {std::string(300, 'p')})->size(), 128u);
}

TEST(McpServerRows, RiskFlags) {
  struct Case {
    const char* name;
    const char* entry;
    std::string want;
  };
  const Case cases[] = {
      {"bash -c", R"({"command":"bash","args":["-c","echo hi"]})", "shell_wrapper"},
      {"bash -x -c", R"({"command":"/bin/bash","args":["-x","-c","echo hi"]})", "shell_wrapper"},
      {"zsh.exe -c", R"({"command":"zsh.exe","args":["-c","x"]})", "shell_wrapper"},
      {"cmd /c", R"({"command":"cmd","args":["/c","x"]})", ""},
      {"-c without a shell", R"({"command":"python","args":["-c","x"]})", ""},
      {"plain http to localhost", R"({"url":"http://localhost:3000/mcp"})", ""},
      {"plain http to loopback ipv6", R"({"url":"http://[::1]/mcp"})", ""},
      {"plain http elsewhere", R"({"url":"http://mcp.example.test:8080/mcp"})", "plain_http,remote_no_auth"},
      {"https without auth", R"({"url":"https://mcp.example.test/mcp"})", "remote_no_auth"},
      {"https with a header", R"({"url":"https://mcp.example.test/mcp","headers":{"Authorization":"x"}})", ""},
      {"docker privileged", R"({"command":"docker","args":["run","--privileged","img@sha256:1"]})", "docker_privileged"},
      {"host network with another launcher", R"({"command":"node","args":["--network=host"]})", "docker_privileged"},
      {"unpinned", R"({"command":"npx","args":["pkg"]})", "unpinned_package"},
  };
  for (const Case& c : cases) EXPECT_EQ(flags(norm(c.entry)), c.want) << c.name;
}

TEST(McpServerRows, InlineSecretsAreFlaggedAndNeverKept) {
  const std::string key = "sk-ant-api03-" + std::string("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefghij");
  struct Case {
    const char* name;
    std::string entry;
    bool secret;
  };
  const Case cases[] = {
      {"in args", R"({"command":"npx","args":["pkg@1","--key",")" + key + "\"]}", true},
      {"in the url", R"({"url":"https://a.example.com/mcp?key=)" + key + "\"}", true},
      {"in env", R"({"command":"x","env":{"ANTHROPIC_API_KEY":")" + key + "\"}}", true},
      {"in a header", R"({"url":"https://a.example.com","headers":{"X-Custom":")" + key + "\"}}", true},
      {"split over two arguments", R"({"command":"x","args":["Authorization: Bearer","eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"]})", true},
      {"nothing secret", R"({"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem@1.0.0","/data"],"env":{"DEBUG":"1"}})", false},
  };
  for (const Case& c : cases) {
    const McpServerRow r = norm(c.entry);
    EXPECT_EQ(flags(r).find("inline_secret") != std::string::npos, c.secret) << c.name << ": " << flags(r);
    EXPECT_EQ(write_mcp_server_row(r).find("sk-ant"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(text_has_secret(key));
  EXPECT_FALSE(text_has_secret("hello world"));
}

TEST(McpServerRows, Vendors) {
  struct Case {
    const char* entry;
    std::optional<std::string> vendor;
  };
  const Case cases[] = {
      {R"({"command":"npx","args":["-y","@modelcontextprotocol/server-github"]})", "modelcontextprotocol"},
      {R"({"command":"npx","args":["@playwright/mcp@latest"]})", "microsoft"},
      {R"({"command":"npx","args":["-y","@upstash/context7-mcp"]})", "upstash"},
      {R"({"command":"npx","args":["chrome-devtools-mcp@latest"]})", "google"},
      {R"({"command":"uvx","args":["mcp-server-git"]})", "modelcontextprotocol"},
      {R"({"command":"npx","args":["unknown-pkg"],"url":"https://mcp.linear.app/sse"})", "linear"},
      {R"({"url":"https://mcp.context7.com/mcp"})", "upstash"},
      {R"({"url":"https://mcp.sentry.dev/mcp"})", "sentry"},
      {R"({"url":"https://mcp.notion.com/mcp"})", "notion"},
      {R"({"url":"https://mcp.stripe.com"})", "stripe"},
      {R"({"url":"https://mcp.supabase.com/mcp"})", "supabase"},
      {R"({"url":"https://bindings.mcp.cloudflare.com/sse"})", "cloudflare"},
      {R"({"url":"https://api.githubcopilot.com/mcp/"})", "github"},
      {R"({"url":"https://mcp.atlassian.com/v1/sse"})", "atlassian"},
      {R"({"url":"https://mcp.asana.com/sse"})", "asana"},
      {R"({"url":"https://mcp.paypal.com/sse"})", "paypal"},
      {R"({"url":"https://notstripe.com"})", std::nullopt},
      {R"({"url":"https://context7.com"})", std::nullopt},
      {R"({"url":"https://mcp.example.test"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(norm(c.entry).catalog_vendor, c.vendor) << c.entry;
  ASSERT_EQ(package_vendor_table().size(), 13u);
  ASSERT_EQ(host_vendor_table().size(), 11u);
  // Eight host labels come from the package table, three name vendors without a package row.
  int shared = 0;
  for (const VendorRow& h : host_vendor_table()) {
    for (const VendorRow& p : package_vendor_table()) {
      if (p.vendor == h.vendor) {
        ++shared;
        break;
      }
    }
    EXPECT_NE(h.vendor, "modelcontextprotocol");
    EXPECT_NE(h.vendor, "microsoft");
    EXPECT_NE(h.vendor, "google");
  }
  EXPECT_EQ(shared, 8);
}

TEST(McpServerRows, SourcesAndTheirRows) {
  // JSON: mcpServers before servers, each in key order; non-objects skipped; the rule asked.
  const auto json_rows = mcp_rows_from_json(
      R"({"servers":{"b":{},"a":{}},"mcpServers":{"z":{},"y":"str","x":[]},"mcp":{"servers":{"m":{}}}})",
      McpSourceContext{"vscode", "user", std::nullopt, std::nullopt}, kSalt,
      [](std::string_view n) -> std::optional<bool> { return n == "a" ? std::optional<bool>(false) : std::nullopt; });
  std::string names;
  for (const auto& r : json_rows) names += r.name + (r.enabled ? (*r.enabled ? "+" : "-") : "") + ",";
  EXPECT_EQ(names, "z,a-,b,m,");
  EXPECT_TRUE(mcp_rows_from_json(R"({"mcpServers":{"a":{}},})", kUser, kSalt, {}).empty());  // trailing comma
  EXPECT_TRUE(mcp_rows_from_json("// c\n{}", kUser, kSalt, {}).empty());

  // .claude.json: user servers first, then each project's with its disabled list.
  const auto claude = mcp_rows_from_claude_config(
      R"({"projects":{"/b":{"mcpServers":{"gh":{}}},"/a":{"mcpServers":{"gh":{},"off":{}},"disabledMcpServers":["off",3]},"/c":{}},)"
      R"("mcpServers":{"top":{}}})",
      kSalt);
  ASSERT_EQ(claude.size(), 4u);
  EXPECT_EQ(write_mcp_server_row(claude[0]), R"({"client":"claude-code","scope":"user","name":"top","auth_type":"none"})");
  EXPECT_EQ(claude[1].scope, "local");
  EXPECT_EQ(claude[1].name, "gh");
  EXPECT_EQ(claude[1].enabled, true);
  EXPECT_EQ(claude[2].name, "off");
  EXPECT_EQ(claude[2].enabled, false);
  EXPECT_EQ(claude[3].enabled, true);
  ASSERT_TRUE(claude[1].project_hash);
  EXPECT_EQ(claude[1].project_hash->size(), 64u);
  EXPECT_NE(claude[1].project_hash, claude[3].project_hash);  // the same name in two projects
  EXPECT_EQ(claude[1].project_hash, path_salt::hmac_path(kSalt, "project", "/a"));

  // TOML: entries in key order, `enabled` from the entry, non-tables and failed entries skipped.
  const auto toml = mcp_rows_from_toml("cursor", "user",
                                       "[mcp_servers.b]\ncommand = 'npx'\nargs = ['pkg@1']\nenabled = false\n"
                                       "[mcp_servers.a]\nurl = 'https://a.example.com'\nenabled = 'yes'\n"
                                       "[mcp_servers.d]\nwhen = 2024-01-01\n"
                                       "[mcp_servers]\nflat = 1\n",
                                       kSalt);
  ASSERT_EQ(toml.size(), 2u);
  EXPECT_EQ(write_mcp_server_row(toml[0]),
            R"({"client":"cursor","scope":"user","name":"a","transport":"http","url_host":"a.example.com","auth_type":"none","risk_flags":["remote_no_auth"]})");
  EXPECT_EQ(write_mcp_server_row(toml[1]),
            R"({"client":"cursor","scope":"user","name":"b","transport":"stdio","command":"npx","package":"pkg@1","auth_type":"none","enabled":false})");
  EXPECT_EQ(codex_mcp_rows("managed", "[mcp_servers.c]\ncommand='x'\n", kSalt).front().client, "codex-cli");
  EXPECT_TRUE(mcp_rows_from_toml("cursor", "user", "[broken", kSalt).empty());
}

TEST(McpServerRows, NamesWriterAndManifests) {
  const std::string long_name(150, 'x');
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xc3\xa9";  // 300 characters, 600 bytes
  const McpServerRow r = normalize_mcp_server(
      McpSourceContext{"gemini-cli", "plugin", std::nullopt, std::string("ext")}, accented,
      *base::parse_strict(R"({"command":"node","env":{"B":"","A":"x"}})"), kSalt, std::nullopt);
  EXPECT_EQ(r.name.size(), 256u);
  EXPECT_EQ(write_mcp_server_row(r),
            R"({"client":"gemini-cli","scope":"plugin","name":")" + r.name +
                R"(","transport":"stdio","command":"node","auth_type":"env","env_keys":["A","B"],"plugin_name":"ext"})");
  McpServerRow with_tools = r;
  with_tools.tools = {{"read"}, {"write"}};
  with_tools.tools_exactness = "exact";
  EXPECT_TRUE(write_mcp_server_row(with_tools).ends_with(R"("plugin_name":"ext","tools":[{"name":"read"},{"name":"write"}],"tools_exactness":"exact"})"));

  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"name":"ext","version":"1.0","mcpServers":{"a":{}}})", "ext/1.0/mcp"},
      {R"({"name":"ext","mcpServers":{}})", "ext/-/none"},
      {R"({"name":"ext","version":2,"mcpServers":[1]})", "ext/-/none"},
      {R"({"name":")" + long_name + R"("})", std::string(128, 'x') + "/-/none"},
      {R"({"version":"1"})", "absent"},
      {"nope", "absent"},
  };
  for (const Case& c : cases) {
    auto s = summarize_extension_manifest(c.text);
    const std::string got = s ? s->name + "/" + s->version.value_or("-") + "/" + (s->has_mcp ? "mcp" : "none") : "absent";
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(McpServerRows, InstalledPlugins) {
  const auto entries = installed_plugins(
      R"({"version":2,"plugins":{"b@m":[{"version":"1","scope":"user","installPath":"/p/b"},{"version":"2"}],"a":{"scope":3},"c@":7}})");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (InstalledPluginEntry{"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(entries[1], (InstalledPluginEntry{"b", "m", "1", "user", "/p/b"}));
  EXPECT_EQ(entries[2].version, "2");
  // The document itself is the map when "plugins" is no object; "version" is skipped.
  const auto flat = installed_plugins(R"({"version":1,"x@y":{"installPath":"/i"}})");
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].marketplace, "y");
  EXPECT_TRUE(installed_plugins("[]").empty());
}

}  // namespace
}  // namespace assets
