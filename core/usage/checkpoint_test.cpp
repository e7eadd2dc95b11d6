#include "core/usage/checkpoint.h"

#include <gtest/gtest.h>

namespace usage {
namespace {

constexpr const char* kEmpty =
    R"({"version":3,"files":{},"ledger":{"buckets":[],"dirty":[],"seen":[],"dedupe_overflowed":0,"catalog_v2":true}})";

TEST(UsageCheckpointWrite, EmptyCollectorWritesTheFixedText) {
  LedgerState s;
  s.catalog_v2 = true;
  EXPECT_EQ(serialize_checkpoint({}, s), kEmpty);
}

TEST(UsageCheckpointWrite, FixedMemberOrderForFilesAndBuckets) {
  std::map<std::string, FileState> files;
  files["/h/.claude/projects/p/s.jsonl"] = FileState{};
  FileState codex;
  codex.dev = 2049;
  codex.ino = 77;
  codex.offset = 900;
  codex.head_len = 512;
  codex.head = "0123456789abcdef";
  codex.codex = CodexState{"gpt-5", "sess", true, CodexClient::desktop_app, false};
  files["/h/.codex/sessions/a.jsonl"] = codex;
  LedgerState s;
  UsageBucket b;
  b.tool = UsageTool::codex;
  b.account_key = "unknown";
  b.model = "gpt-5";
  b.bucket_start = 3600;
  b.input_tokens = 1;
  b.requests = 1;
  b.legacy_slug = true;
  UsageBucket plain = b;
  plain.tool = UsageTool::gemini;
  plain.legacy_slug = false;
  s.buckets = {b, plain};
  s.dirty = {b.id()};
  s.seen = {{18446744073709551615ull, -5}};
  s.catalog_v2 = true;
  const std::string want =
      R"({"version":3,"files":{)"
      R"("/h/.claude/projects/p/s.jsonl":{"dev":0,"ino":0,"offset":0,"head_len":0,"head":"","skipping":false,"codex":null,"gemini_session":null},)"
      R"("/h/.codex/sessions/a.jsonl":{"dev":2049,"ino":77,"offset":900,"head_len":512,"head":"0123456789abcdef","skipping":false,)"
      R"("codex":{"model":"gpt-5","session_id":"sess","saw_record":true,"client":"DesktopApp","client_unconfirmed":false},"gemini_session":null}},)"
      R"("ledger":{"buckets":[)"
      R"({"tool":"codex","account_key":"unknown","model":"gpt-5","bucket_start":3600,"input_tokens":1,"output_tokens":0,"cache_read_tokens":0,"cache_write_5m_tokens":0,"cache_write_1h_tokens":0,"reasoning_tokens":0,"requests":1,"source":"transcript","exactness":"exact","legacy_slug":true},)"
      R"({"tool":"gemini","account_key":"unknown","model":"gpt-5","bucket_start":3600,"input_tokens":1,"output_tokens":0,"cache_read_tokens":0,"cache_write_5m_tokens":0,"cache_write_1h_tokens":0,"reasoning_tokens":0,"requests":1,"source":"transcript","exactness":"exact"}],)"
      R"("dirty":[{"tool":"codex","account_key":"unknown","model":"gpt-5","bucket_start":3600}],)"
      R"("seen":[[18446744073709551615,-5]],"dedupe_overflowed":0,"catalog_v2":true}})";
  const std::string text = serialize_checkpoint(files, s);
  EXPECT_EQ(text, want);
  auto back = parse_checkpoint(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->files, files);
  EXPECT_EQ(back->ledger, s);
}

TEST(UsageCheckpointRead, DefaultsAndIgnoredMembers) {
  auto c = parse_checkpoint(
      R"({ "version": 3, "comment": "x", "files": {"/a.jsonl": {"dev":1,"ino":2,"offset":3,"head_len":3,"head":"ab","note":1}},
          "ledger": {"buckets":[{"tool":"codex","account_key":"k","model":"m","bucket_start":-3600,"input_tokens":1,
          "output_tokens":0,"cache_read_tokens":0,"cache_write_5m_tokens":0,"cache_write_1h_tokens":0,"reasoning_tokens":0,
          "requests":1,"source":"estimate","exactness":"partial","extra":true}],"dirty":[],"seen":[]}})");
  ASSERT_TRUE(c) << c.error().message;
  const FileState& f = c->files.at("/a.jsonl");
  EXPECT_FALSE(f.skipping);
  EXPECT_FALSE(f.codex);
  EXPECT_FALSE(f.gemini_session);
  EXPECT_FALSE(c->ledger.catalog_v2);
  EXPECT_EQ(c->ledger.dedupe_overflowed, 0u);
  EXPECT_EQ(c->ledger.buckets[0].source, UsageSource::estimate);
  EXPECT_EQ(c->ledger.buckets[0].bucket_start, -3600);
  // An old document's codex buckets come back marked.
  EXPECT_TRUE(restore_ledger(c->ledger, 3'024'000, 10).buckets.begin()->second.legacy_slug);
  // A codex state without client reads as Unset.
  auto d = parse_checkpoint(
      R"({"version":3,"files":{"/c.jsonl":{"dev":0,"ino":0,"offset":0,"head_len":0,"head":"","codex":{"model":"unknown","saw_record":false}}},)"
      R"("ledger":{"buckets":[],"dirty":[],"seen":[]}})");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->files.at("/c.jsonl").codex, new_codex_state());
}

TEST(UsageCheckpointRead, InvalidDocuments) {
  const std::string file = R"({"dev":0,"ino":0,"offset":0,"head_len":0,"head":""})";
  const std::string ledger = R"({"buckets":[],"dirty":[],"seen":[]})";
  auto doc = [](const std::string& files, const std::string& led) {
    return R"({"version":3,"files":)" + files + R"(,"ledger":)" + led + "}";
  };
  auto bucket = [](const std::string& tool) {
    return R"({"buckets":[{"tool":")" + tool +
           R"(","account_key":"k","model":"m","bucket_start":0,"input_tokens":1,"output_tokens":0,"cache_read_tokens":0,"cache_write_5m_tokens":0,"cache_write_1h_tokens":0,"reasoning_tokens":0,"requests":1,"source":"transcript","exactness":"exact"}],"dirty":[],"seen":[]})";
  };
  ASSERT_TRUE(parse_checkpoint(doc(R"({"/a":)" + file + "}", bucket("codex"))));
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"tool Codex", doc("{}", bucket("Codex"))},
      {"negative offset", doc(R"({"/a":{"dev":0,"ino":0,"offset":-1,"head_len":0,"head":""}})", ledger)},
      {"fractional dev", doc(R"({"/a":{"dev":1.0,"ino":0,"offset":0,"head_len":0,"head":""}})", ledger)},
      {"missing head", doc(R"({"/a":{"dev":0,"ino":0,"offset":0,"head_len":0}})", ledger)},
      {"missing ledger", R"({"version":3,"files":{}})"},
      {"missing seen", doc("{}", R"({"buckets":[],"dirty":[]})")},
      {"seen entry of three", doc("{}", R"({"buckets":[],"dirty":[],"seen":[[1,2,3]]})")},
      {"seen time out of range", doc("{}", R"({"buckets":[],"dirty":[],"seen":[[1,9223372036854775808]]})")},
      {"client as number", doc(R"({"/a":{"dev":0,"ino":0,"offset":0,"head_len":0,"head":"","codex":{"model":"m","saw_record":false,"client":1}}})", ledger)},
      {"unknown client", doc(R"({"/a":{"dev":0,"ino":0,"offset":0,"head_len":0,"head":"","codex":{"model":"m","saw_record":false,"client":"cli"}}})", ledger)},
      {"duplicate key", R"({"version":3,"version":3,"files":{},"ledger":{"buckets":[],"dirty":[],"seen":[]}})"},
      {"trailing text", std::string(kEmpty) + "x"},
      {"version too large", R"({"version":4294967296,"files":{},"ledger":{"buckets":[],"dirty":[],"seen":[]}})"},
      {"not json", "{"},
      {"skipping null", doc(R"({"/a":{"dev":0,"ino":0,"offset":0,"head_len":0,"head":"","skipping":null}})", ledger)},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_checkpoint(c.text)) << c.name;
  // Version 2 reads, and the collector refuses to use it.
  auto v2 = parse_checkpoint(R"({"version":2,"files":{},"ledger":{"buckets":[],"dirty":[],"seen":[]}})");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->version, 2u);
}

}  // namespace
}  // namespace usage
