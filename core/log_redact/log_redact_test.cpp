#include "core/log_redact/log_redact.h"

#include <gtest/gtest.h>

namespace {

using log_redact::redact_line;

struct Case {
  const char* in;
  const char* out;
};

TEST(LogRedact, Lines) {
  const Case cases[] = {
      // home folders
      {"open /Users/ann/Library/file.log", "open ~/Library/file.log"},
      {"open C:\\Users\\ann\\Library\\file.log", "open ~\\Library\\file.log"},
      {"open c:/USERS/ann/notes.txt", "open ~/notes.txt"},
      {"json \"C:\\\\Users\\\\ann\\\\x.txt\"", "json \"~\\\\x.txt\""},
      {"D:\\Data\\Users\\ann\\x", "D:\\Data\\Users\\ann\\x"},
      {"/Users//x stays", "/Users//x stays"},
      {"/home/ann/y.log and /home/", "~/y.log and /home/"},
      {"(\"/Users/bob\", 3)", "(\"~\", 3)"},
      {"x /Users/ann", "x ~"},
      // scheme words and credential headers
      {"Authorization: Bearer abcdef", "Authorization: Bearer [SECRET]"},
      {"Authorization: Bearer    abcdef", "Authorization: Bearer    [SECRET]"},
      {"Bearer ( abcdef", "Bearer ( abcdef"},
      {"basic, dXNlcjpwYXNz", "basic, [SECRET]"},
      {"x-api-key: abc", "x-api-key: [SECRET]"},
      {"password: hunter2 next", "password: [SECRET] next"},
      // key=value
      {"password=hunter2", "password=[SECRET]"},
      {"Token:abc", "Token:[SECRET]"},
      {"pwd=x", "pwd=[SECRET]"},
      {"github_token=a1 my_secret:zz AWS_KEY=q", "github_token=[SECRET] my_secret:[SECRET] AWS_KEY=[SECRET]"},
      {"\"token\":\"abc\"", "\"token\":[SECRET]\""},
      {"email=ann@example.com", "email=[EMAIL]"},
      {"alice@example.com:bob@example.org", "[EMAIL]:[EMAIL]"},
      {"<ann@example.com>, ok", "<[EMAIL]>, ok"},
      {"id=com.example.app_0123456789abc", "id=com.example.app_0123456789abc"},
      {"status: ok", "status: ok"},
      {"field:", "field:"},
      // the agent's own log areas are not credential keys
      {"token: refresh started", "token: refresh started"},
      {"session: not written, the stored session could not be read", "session: not written, the stored session could not be read"},
      {"[tarvik_desktop_lib::token] token: status poll failed", "[tarvik_desktop_lib::token] token: status poll failed"},
      {"token= abc", "token= [SECRET]"},
      // words
      {"k 0123456789abcdefghij0123456789abcdefghij", "k [SECRET]"},
      {"k abcdefghijabcdefghijabcdefghijabcdefghij", "k abcdefghijabcdefghijabcdefghijabcdefghij"},
      {"550e8400-e29b-41d4-a716-446655440000", "550e8400-e29b-41d4-a716-446655440000"},
      {"0123456789abcdefghij0123456789a", "0123456789abcdefghij0123456789a"},
      {"eyJa.b.c", "[SECRET]"},
            {"a@b.c. @b.c a@.b", "a@b.c. @b.c a@.b"},
      // the example of the agent's own log
      {"token=abc123 user@example.com /Users/ann/x.log /home/ann/y.log",
       "token=[SECRET] [EMAIL] ~/x.log ~/y.log"},
      // non-ASCII white space separates words
      {"ann@example.com\xC2\xA0ok", "[EMAIL]\xC2\xA0ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_line(c.in), c.out) << c.in;
}

// Paths are shown; what is secret inside one is not.
TEST(LogRedact, Paths) {
  const Case cases[] = {
      // the agent's own files, whatever their length
      {"hook bridge: listening on /run/user/1000/ai.welvi.tarvik-desktop/hook.sock",
       "hook bridge: listening on /run/user/1000/ai.welvi.tarvik-desktop/hook.sock"},
      {"the registry file /home/ann/.local/share/ai.welvi.tarvik-desktop/registry-v2.json is not valid",
       "the registry file ~/.local/share/ai.welvi.tarvik-desktop/registry-v2.json is not valid"},
      {"at /tmp/ai.welvi.tarvik-desktop-S-1-22-1-1000/run.sock:", "at /tmp/ai.welvi.tarvik-desktop-S-1-22-1-1000/run.sock:"},
      {"(\"/run/user/1000/ai.welvi.tarvik-desktop-S-1-22-1-1000.hooks\")",
       "(\"/run/user/1000/ai.welvi.tarvik-desktop-S-1-22-1-1000.hooks\")"},
      {"socket=/run/user/1000/ai.welvi.tarvik-desktop-S-1-22-1-1000.hooks",
       "socket=/run/user/1000/ai.welvi.tarvik-desktop-S-1-22-1-1000.hooks"},
      {"/", "/"},
      // a file or folder name that is a credential
      {"read /tmp/sk-ant-api03-AbCdEf0123456789AbCdEf0123456789xyz.txt",
       "read /tmp/[SECRET]"},
      {"~/.config/gh/ghp_0123456789abcdefghijABCDEFGHIJ0123/hosts.yml", "~/.config/gh/[SECRET]/hosts.yml"},
      {"/x/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "/x/[SECRET]"},
      {"/srv/ann/inbox/ann@example.com", "/srv/ann/inbox/[EMAIL]"},
      {"/srv/ann@example.com/inbox", "/srv/[EMAIL]/inbox"},
      {"/x@y/a.b", "[EMAIL]"},  // reads as an e-mail address as a whole
      // the query string of a path
      {"GET /v1/cb?access_token=abc&state=ok", "GET /v1/cb?access_token=[SECRET]&state=ok"},
      {"/cb?code=0123456789abcdefghij0123456789abcdefghij&x=1", "/cb?code=[SECRET]&x=1"},
      {"/cb?who=ann@example.com&flag", "/cb?who=[EMAIL]&flag"},
      {"/cb?0123456789abcdefghij0123456789abcdefghij", "/cb?[SECRET]"},
      {"url=/a?api_key=q", "url=/a?api_key=[SECRET]"},
      // not paths: encoded tokens that begin with a slash stay credentials
      {"k /9j/4AAQSkZJRgABAQEASABIAAD2wBDAAgGBgcGBQ", "k [SECRET]"},
      {"k /abc+0123456789abcdefghij0123456789/xyz==", "k [SECRET]"},
      {"Bearer /run/user/1000/ai.welvi.tarvik-desktop/hook.sock", "Bearer [SECRET]"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_line(c.in), c.out) << c.in;
}

// Each kind of credential the log redaction knows is still found when it stands alone,
// after a key, or inside a path.
TEST(LogRedact, EveryCredentialFormatIsFound) {
  const char* credentials[] = {
      "0123456789abcdefghij0123456789abcdefghij",
      "sk-ant-api03-AbCdEf0123456789AbCdEf0123456789xyz",
      "ghp_0123456789abcdefghijABCDEFGHIJ012345",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
      "dGhpcyBpcyBhIHNlY3JldCB0b2tlbiAxMjM0NTY3OA==",
      "AKIA0123456789ABCDEF/0123456789abcdefghijKLMN",
  };
  for (const char* secret : credentials) {
    const std::string s = secret;
    SCOPED_TRACE(s);
    EXPECT_EQ(redact_line("got " + s + " back"), "got [SECRET] back");
    EXPECT_EQ(redact_line("value=" + s), "value=[SECRET]");
    EXPECT_EQ(redact_line("password: " + s), "password: [SECRET]");
    EXPECT_EQ(redact_line("Authorization: Bearer " + s), "Authorization: Bearer [SECRET]");
    EXPECT_EQ(redact_line("/cb?state=" + s), "/cb?state=[SECRET]");
    // A name of a path: of a credential with a slash in it nothing is left either.
    const std::string in_path = redact_line("/tmp/" + s);
    EXPECT_EQ(in_path.find(s), std::string::npos) << in_path;
    // (A word with "=" or "+" outside a query string is no path: it goes whole.)
    if (s.find_first_of("/=+") == std::string::npos) {
      EXPECT_EQ(in_path, "/tmp/[SECRET]");
      // A long name of words and numbers beside it stays.
      const std::string folder = "/run/ai.welvi.tarvik-desktop-S-1-22-1-1000.hooks/";
      EXPECT_EQ(redact_line(folder + s), folder + "[SECRET]");
    }
  }
}

TEST(LogRedact, LineFeedsKept) {
  EXPECT_EQ(redact_line("a@b.com\nBearer\nx\n"), "[EMAIL]\nBearer\nx\n");
  EXPECT_EQ(redact_line(""), "");
  EXPECT_EQ(redact_line("\n\n"), "\n\n");
}

TEST(LogRedact, WordTests) {
  EXPECT_TRUE(log_redact::looks_like_email("a@b.c"));
  EXPECT_FALSE(log_redact::looks_like_email("@b.c"));
  EXPECT_FALSE(log_redact::looks_like_email("a@b"));
  EXPECT_TRUE(log_redact::looks_like_dotted_id("com.example_0123456789abc"));
  EXPECT_FALSE(log_redact::looks_like_dotted_id("com.example_0123456789abi"));  // i is excluded
  EXPECT_FALSE(log_redact::looks_like_dotted_id("example_0123456789abc"));      // no dot
  EXPECT_FALSE(log_redact::looks_like_dotted_id("com.1x_0123456789abc"));       // label starts with a digit
  EXPECT_FALSE(log_redact::looks_like_secret("ab"));
  EXPECT_TRUE(log_redact::looks_like_secret("eyJ.."));
  EXPECT_FALSE(log_redact::looks_like_secret("0123456789abcdefghij0123456789ab!"));
}

TEST(LogRedact, InvalidUtf8DoesNotBreak) {
  const std::string in = "a\xFF b@c.de";
  EXPECT_EQ(redact_line(in), "a\xFF [EMAIL]");
}

}  // namespace
