// The MCP entries of the inventory reply: JSON files, the TOML line scan, desktop
// extensions and the host and package rules.
#include "core/inventory/mcp_entries.h"

#include <gtest/gtest.h>

#include "core/inventory/reply.h"

namespace inventory {
namespace {

std::string rows_text(const std::vector<InventoryMcp>& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (!out.empty()) out += '\n';
    serialize_mcp_entry(out, r);
  }
  return out;
}

std::string one_server(const std::string& def) { return rows_text(mcp_rows_from_json("Claude Code", R"({"mcpServers":{"s":)" + def + "}}")); }

std::string row(const char* transport, const char* wire, const char* host = nullptr, const char* package = nullptr,
                const char* registry = nullptr) {
  auto q = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("null"); };
  return std::string(R"({"name":"s","transport":")") + transport + R"(","app":"Claude Code","wire":")" + wire +
         R"(","host":)" + q(host) + R"(,"package":)" + q(package) + R"(,"registry":)" + q(registry) + R"(,"origin":null})";
}

TEST(McpEntries, JsonServerDefinitions) {
  struct Case {
    const char* name;
    std::string def;
    std::string want;
  };
  const Case cases[] = {
      {"npx with a scoped package", R"({"command":"npx","args":["-y","@Scope/Server-FS@1.2.3","/data"]})",
       row("local", "stdio", nullptr, "@scope/server-fs", "npm")},
      {"sse on a mixed-case domain with a trailing dot", R"({"type":"SSE","url":"https://MCP.Example.COM./sse"})",
       row("remote", "sse", "mcp.example.com")},
      {"bare machine name", R"({"url":"http://devbox:8080/mcp"})", row("remote", "http")},
      {"ip address", R"({"url":"http://10.0.0.1/mcp"})", row("remote", "http")},
      {"streamable_http is not in the table", R"({"type":"streamable_http","url":"https://a.example.com"})",
       row("remote", "http", "a.example.com")},
      {"stdio with a url keeps the host", R"({"type":"stdio","url":"https://a.example.com"})",
       row("local", "stdio", "a.example.com")},
      {"transport key when type is missing", R"({"transport":"websocket","command":"x"})", row("remote", "ws")},
      {"type remote", R"({"type":"remote"})", row("remote", "other")},
      {"type wins over transport", R"({"type":"http","transport":"stdio"})", row("remote", "http")},
      {"type not a string falls back to keys", R"({"type":1,"command":"x"})", row("local", "stdio")},
      {"a url key of any value means remote", R"({"serverUrl":null})", row("remote", "http")},
      {"host from the first string url key", R"({"url":1,"serverUrl":"https://b.example.com","httpUrl":"https://c.example.com"})",
       row("remote", "http", "b.example.com")},
      {"uvx gives pypi", R"({"command":"uvx","args":["mcp-server-git"]})", row("local", "stdio", nullptr, "mcp-server-git", "pypi")},
      {"pipx install gives nothing", R"({"command":"pipx","args":["install","pkg"]})", row("local", "stdio")},
      {"pipx run gives the package", R"({"command":"pipx","args":["run","pkg"]})", row("local", "stdio", nullptr, "pkg", "pypi")},
      {"another option first", R"({"command":"npx","args":["--package=x","y"]})", row("local", "stdio")},
      {"package ending in @", R"({"command":"npx","args":["pkg@"]})", row("local", "stdio")},
      {"version with a colon", R"({"command":"npx","args":["pkg@a:b"]})", row("local", "stdio")},
      {"version latest is dropped", R"({"command":"npx","args":["-q","pkg@latest"]})", row("local", "stdio", nullptr, "pkg", "npm")},
      {"scope without a slash", R"({"command":"npx","args":["@scope"]})", row("local", "stdio")},
      {"invalid name", R"({"command":"npx","args":["Pkg_!"]})", row("local", "stdio")},
      {"non-ascii name", R"({"command":"npx","args":["p\u00e9"]})", row("local", "stdio")},
      {"non-string args skipped", R"({"command":"bunx","args":[1,"-y",null,"pkg"]})", row("local", "stdio", nullptr, "pkg", "npm")},
      {"args not an array", R"({"command":"npx","args":"pkg"})", row("local", "stdio")},
      {"npx by path", R"({"command":"/usr/bin/pnpx","args":["pkg"]})", row("local", "stdio", nullptr, "pkg", "npm")},
      {"windows npx.cmd", R"({"command":"C:\\nodejs\\npx.cmd","args":["pkg"]})", row("local", "stdio")},
      {"a string definition", R"("npx")", row("unknown", "other")},
      {"an empty object", R"({})", row("unknown", "other")},
      {"neither key", R"({"env":{}})", row("unknown", "other")},
  };
  for (const Case& c : cases) EXPECT_EQ(one_server(c.def), c.want) << c.name;
}

TEST(McpEntries, JsonFileShapes) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"all server keys", R"({"mcpServers":{"a":{}},"servers":{"b":{}},"context_servers":{"c":{}},"mcp":{"servers":{"d":{}}}})",
       {"a", "b", "c", "d"}},
      {"projects", R"({"projects":{"/p":{"mcpServers":{"p1":{}}},"/q":{"mcpServers":{"p2":{}}},"/r":{}}})", {"p1", "p2"}},
      {"equal rows collapse", R"({"mcpServers":{"a":{}},"servers":{"a":{}}})", {"a"}},
      {"sorted by name", R"({"servers":{"z":{}},"mcpServers":{"b":{}}})", {"b", "z"}},
      {"servers not an object", R"({"mcpServers":[{"a":{}}]})", {}},
      {"not json", R"({"mcpServers":{"a":{}},})", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& r : mcp_rows_from_json("X", c.text)) names.push_back(r.name);
    EXPECT_EQ(names, c.names) << c.name;
  }
}

TEST(McpEntries, UrlHost) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://api.example.com/mcp", "api.example.com"},
      {"  WSS://User:pw@Api.Example.com:443/x?y#z ", "api.example.com"},
      {"ws://a.example.com", "a.example.com"},
      {"http://a.example.com.", "a.example.com"},
      {"ftp://a.example.com", std::nullopt},
      {"a.example.com", std::nullopt},
      {"http://localhost:3000", std::nullopt},  // no dot
      {"http://127.0.0.1/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},      // digits and dots only
      {"http://127.1/", std::nullopt},          // inet_aton reads it as an address
      {"http://0x7f.1/", std::nullopt},
      {"http://a.0x10/", std::nullopt},
      {"http://example.123/", std::nullopt},
      {"http://[::1]:8080/", std::nullopt},
      {"http://a_b.example.com/", std::nullopt},
      {"http://a.example.com:80x/", std::nullopt},
      {"http://.../", std::nullopt},
      {"http:///", std::nullopt},
      {"http://b\xc3\xa4r.example/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(url_host(c.url), c.want) << c.url;
}

TEST(McpEntries, PackageNames) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {{"pkg", true},  {"0pkg", true},  {"a.b_c~d-e", true}, {"", false},   {".pkg", false},
                        {"-pkg", false}, {"Pkg", false}, {"p/k", false},      {"p@k", false}, {"p\xc3\xa9", false}};
  for (const Case& c : cases) EXPECT_EQ(is_valid_package_name(c.text), c.valid) << c.text;
}

TEST(McpEntries, TomlLineScan) {
  struct Case {
    const char* name;
    const char* text;
    std::string want;  // name:transport:wire:host per row
  };
  auto show = [](const std::vector<InventoryMcp>& rows) {
    std::string out;
    for (const auto& r : rows) {
      out += r.name + ":" + std::string(transport_text(r.transport)) + ":" + std::string(wire_text(r.wire)) + ":" +
             r.host.value_or("-") + ";";
    }
    return out;
  };
  const Case cases[] = {
      {"url", "[mcp_servers.r]\nurl = \"https://Mcp.Example.com/x\"\n", "r:remote:http:mcp.example.com;"},
      {"command", "[mcp_servers.c]\r\ncommand = 'npx'\r\nargs = ['-y']\r\n", "c:local:stdio:-;"},
      {"neither", "[mcp_servers.n]\nenv = {}\n", "n:unknown:other:-;"},
      {"sub-table ends the server", "[mcp_servers.a]\n[mcp_servers.a.env]\nurl = \"https://x.example.com\"\ncommand = 'x'\n",
       "a:unknown:other:-;"},
      {"quoted name keeps spaces", "[mcp_servers.\"my server\"]\ncommand = 'x'\n", "my server:local:stdio:-;"},
      {"quoted name must end the header", "[mcp_servers.\"a\".env]\ncommand = 'x'\n", ""},
      {"empty name", "[mcp_servers.]\ncommand='x'\n", ":local:stdio:-;"},
      {"an empty url counts", "[mcp_servers.e]\nurl = ''\n", "e:remote:http:-;"},
      {"later url wins", "[mcp_servers.u]\nurl='https://a.example.com'\nurl='https://b.example.com'\n", "u:remote:http:b.example.com;"},
      {"array of tables starts nothing", "[[mcp_servers.x]]\ncommand='x'\n", ""},
      {"other tables end the server", "[mcp_servers.a]\n[other]\ncommand='x'\n", "a:unknown:other:-;"},
      {"keys before any table are ignored", "command = 'x'\n[mcp_servers]\ncommand='x'\n", ""},
      {"indented header and key", "  [ mcp_servers.i ]  \n   command   \n", "i:local:stdio:-;"},
      {"two servers sorted", "[mcp_servers.z]\ncommand='x'\n[mcp_servers.b]\nurl='http://h.example.com'\n",
       "b:remote:http:h.example.com;z:local:stdio:-;"},
      {"not toml still scans", "[mcp_servers.a]\ncommand = = =\n[broken\n", "a:local:stdio:-;"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(mcp_rows_from_toml("Cursor", c.text)), c.want) << c.name;
  EXPECT_EQ(mcp_rows_from_toml("Cursor", "[mcp_servers.a]\ncommand='x'\n").front().app, "Cursor");
}

TEST(McpEntries, DesktopExtensionRows) {
  struct Case {
    const char* folder;
    std::string manifest;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"ext-folder", R"({"name":"  Filesystem  "})", "Filesystem"},
      {"ext-folder", R"({"version":"1"})", "ext-folder"},
      {" ext ", R"({"name":"   "})", "ext"},
      {"", R"({"name":""})", std::nullopt},
      {"ext", R"(["name"])", std::nullopt},
      {"ext", "not json", std::nullopt},
      {"ext", R"({"name":")" + std::string(200, 'n') + "\"}", std::string(128, 'n')},
      {"ext", "{\"name\":\"" + std::string(130, '\xc3') + "\"}", std::nullopt},  // not UTF-8: not JSON
  };
  for (const Case& c : cases) {
    auto r = desktop_extension_row(c.folder, c.manifest);
    EXPECT_EQ(r ? std::optional<std::string>(r->name) : std::nullopt, c.name) << c.manifest;
    if (r) {
      std::string out;
      serialize_mcp_entry(out, *r);
      EXPECT_EQ(out, R"({"name":")" + *c.name +
                         R"(","transport":"local","app":"Claude Desktop","wire":"stdio","host":null,"package":null,"registry":null,"origin":"extension"})");
    }
  }
}

}  // namespace
}  // namespace inventory
