// TOML read as JSON: the value kinds, key order, and the entries that fail alone.
#include "base/toml.h"

#include <gtest/gtest.h>

namespace {

std::string entries_text(const base::Result<std::vector<base::toml::Entry>>& r) {
  if (!r) return "error";
  std::string out;
  for (const auto& e : *r) {
    out += e.key + "=" + (e.value ? base::dump_compact(*e.value) : std::string("fail")) + ";";
  }
  return out;
}

TEST(TomlAsJson, ConvertsEachEntryOnItsOwn) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string_view> path;
    const char* want;
  };
  const Case cases[] = {
      {"kinds", "s = 'x'\ni = -3\nf = 1.5\nb = true\na = [1, 'two', [3]]\n", {}, R"(a=[1,"two",[3]];b=true;f=1.5;i=-3;s="x";)"},
      {"tables sorted", "[t]\nz = 1\nb = 2\n[t.sub]\nk = 'v'\n", {}, R"(t={"b":2,"sub":{"k":"v"},"z":1};)"},
      {"a date fails its entry only", "[m.a]\nwhen = 1979-05-27T07:32:00Z\n[m.b]\nok = 1\n", {"m"}, R"(a=fail;b={"ok":1};)"},
      {"a time fails too", "t = 07:32:00\nn = 1\n", {}, "n=1;t=fail;"},
      {"an infinite float fails", "x = inf\ny = nan\nz = 0.5\n", {}, "x=fail;y=fail;z=0.5;"},
      {"path below the root", "[mcp_servers.a]\ncommand = 'npx'\n", {"mcp_servers"}, R"(a={"command":"npx"};)"},
      {"path that is no table", "mcp_servers = 3\n", {"mcp_servers"}, ""},
      {"missing path", "x = 1\n", {"mcp_servers"}, ""},
      {"quoted keys keep their text", "[s.\"a b.c\"]\nk = 1\n", {"s"}, R"(a b.c={"k":1};)"},
      {"not toml", "[a\n", {}, "error"},
      {"duplicate key is not toml", "a = 1\na = 2\n", {}, "error"},
      {"invalid utf-8 is not toml", "a = \"\xff\"\n", {}, "error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entries_text(base::toml::table_entries(c.text, c.path)), c.want) << c.name;
  }
}

TEST(TomlAsJson, DepthCountsAsTheJsonReaderCounts) {
  // An entry whose value is nested `n` arrays deep: accepted at the bound, failed one beyond.
  auto nested = [](int n) { return "v = " + std::string(n, '[') + std::string(n, ']') + "\n"; };
  auto at = base::toml::table_entries(nested(4), {}, 4);
  ASSERT_TRUE(at);
  EXPECT_TRUE((*at)[0].value);
  auto beyond = base::toml::table_entries(nested(5), {}, 4);
  ASSERT_TRUE(beyond);
  EXPECT_FALSE((*beyond)[0].value);
  // The default bound is the JSON reader's 128.
  auto deep = base::toml::table_entries(nested(129));
  ASSERT_TRUE(deep);
  EXPECT_FALSE((*deep)[0].value);
  auto fine = base::toml::table_entries(nested(128));
  ASSERT_TRUE(fine);
  EXPECT_TRUE((*fine)[0].value);
}

}  // namespace

namespace {

TEST(TomlAsJson, ControlCharactersAreRefused) {
  // No control character but tab and the line ends may appear, not even in a comment; a
  // table header holding one once tripped the parser's own internal checks.
  for (std::string text : {std::string("[\x01% mil = 1\n"), std::string("a = 1 # \x7f\n"), std::string("a = \"\x1b\"\n"),
                           std::string("a = 1\n\0", 7)}) {
    auto r = base::toml::table_entries(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, "not toml: the text holds a control character");
  }
  EXPECT_TRUE(base::toml::table_entries("a = 1\t# tab\r\nb = 2\n"));
}

TEST(TomlAsJson, NonAsciiOnlyInsideStringsAndComments) {
  // Inside strings and comments it is text like any other.
  for (std::string ok : {std::string("a = \"caf\xc3\xa9 \xef\xb8\xbf\" # \xe2\x80\x94 note\n"), std::string("b = 'caf\xc3\xa9'\n"),
                         std::string("c = \"\"\"\nl\xc3\xadne\n\"\"\"\n"), std::string("d = '''\n\xc3\xa9'''\n"),
                         std::string("e = \"\\\"\xc3\xa9\"\n"), std::string("f = \"\"\"a\"\"\"\"\ng = \"\xc3\xa9\"\n")}) {
    EXPECT_TRUE(base::toml::table_entries(ok)) << ok;
  }
  // Anywhere else it is an error (the parser's whitespace test meets it there).
  for (std::string bad : {std::string("caf\xc3\xa9 = 1\n"), std::string("a = 1 \xc3\xa9\n"), std::string("\xef\xb8\xbfil = 1\n"),
                          std::string("a = [1,\xe3\x80\x81 2]\n"), std::string("o5=1hooks[:\"\xc5\x84\xdd\xbf\xc5\x84k=e")}) {
    EXPECT_FALSE(base::toml::table_entries(bad)) << bad;
  }
  // A table header with nothing after its bracket is an error, not a failed internal check.
  EXPECT_FALSE(base::toml::table_entries("# m\n\r\n[\r\namoee = 2\r\n"));
  EXPECT_FALSE(base::toml::table_entries("[\n"));
  EXPECT_FALSE(base::toml::table_entries("[[\r\n"));
}


}  // namespace
