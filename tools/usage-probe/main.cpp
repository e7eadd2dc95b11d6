// tarvik-usage-probe: the usage collector of the agent run by hand on a HOME folder.
//
//   tarvik-usage-probe scan    [--home H] --checkpoint C [--gemini] [--now SECS]
//   tarvik-usage-probe totals  [--home H] --checkpoint C [--gemini] [--now SECS]
//   tarvik-usage-probe buckets [--home H] --checkpoint C
//
// scan runs one pass and prints its report; totals runs passes until nothing is pending
// and prints one line per tool, model and UTC day with the seven counters; buckets prints
// the ledger's buckets as the checkpoint holds them. With --gemini, scan and totals read
// Gemini CLI's session logs too, as the agent's transcripts thread does. HOME (when --home
// is not given), CLAUDE_CONFIG_DIR, CODEX_HOME and XDG_CONFIG_HOME are read as the agent
// reads them; files are known in the checkpoint by their canonical paths.
// A development aid; never shipped.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "base/json.h"
#include "base/time_text.h"
#include "core/usage/collector.h"
#include "platform/known_folders.h"

namespace {

namespace fs = std::filesystem;

int usage_error(const char* why) {
  std::fprintf(stderr, "tarvik-usage-probe: %s\nusage: tarvik-usage-probe scan|totals|buckets [--home H] --checkpoint C [--gemini] [--now SECS]\n", why);
  return 64;
}

base::Json bucket_json(const usage::UsageBucket& b) {
  base::Json j = base::Json::object();
  j["tool"] = std::string(usage::tool_text(b.tool));
  j["account_key"] = b.account_key;
  j["model"] = b.model;
  j["bucket_start"] = b.bucket_start;
  j["input_tokens"] = b.input_tokens;
  j["output_tokens"] = b.output_tokens;
  j["cache_read_tokens"] = b.cache_read_tokens;
  j["cache_write_5m_tokens"] = b.cache_write_5m_tokens;
  j["cache_write_1h_tokens"] = b.cache_write_1h_tokens;
  j["reasoning_tokens"] = b.reasoning_tokens;
  j["requests"] = b.requests;
  j["source"] = std::string(usage::source_text(b.source));
  j["exactness"] = std::string(usage::exactness_text(b.exactness));
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command");
  const std::string cmd = argv[1];
  std::optional<fs::path> home, checkpoint;
  bool gemini = false;
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--home") {
      const char* v = value();
      if (!v) return usage_error("--home needs a folder");
      home = v;
    } else if (a == "--checkpoint") {
      const char* v = value();
      if (!v) return usage_error("--checkpoint needs a file");
      checkpoint = v;
    } else if (a == "--gemini") {
      gemini = true;
    } else if (a == "--now") {
      const char* v = value();
      char* end = nullptr;
      if (!v || !*v) return usage_error("--now needs seconds");
      now = std::strtoll(v, &end, 10);
      if (*end) return usage_error("--now needs seconds");
    } else {
      return usage_error(("unknown argument " + a).c_str());
    }
  }
  if (cmd != "scan" && cmd != "totals" && cmd != "buckets") return usage_error("unknown command");
  if (!checkpoint) return usage_error("--checkpoint is required");
  if (!home) home = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile);
  if (!home) return usage_error("no home folder");

  auto collector = usage_collector::open_ledger(*home, *checkpoint, usage_collector::CollectorConfig{});
  if (gemini) collector.gemini_root = usage_collector::gemini_root(*home);
  const usage_collector::AccountKeyLookup unknown = [](usage::UsageTool) { return std::string("unknown"); };

  if (cmd == "scan") {
    auto r = usage_collector::scan_logs(collector, now, unknown, nullptr);
    if (!r) {
      std::fprintf(stderr, "tarvik-usage-probe: %s\n", r.error().message.c_str());
      return 1;
    }
    std::printf("%s\n", usage_collector::report_json(*r).c_str());
    return 0;
  }
  if (cmd == "totals") {
    for (int pass = 0; pass < 10'000; ++pass) {
      auto r = usage_collector::scan_logs(collector, now, unknown, nullptr);
      if (!r) {
        std::fprintf(stderr, "tarvik-usage-probe: %s\n", r.error().message.c_str());
        return 1;
      }
      if (!r->more_pending) break;
    }
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, usage::UsageBucket> days;
    for (const auto& b : usage::all_buckets(collector.ledger)) {
      Key k{std::string(usage::tool_text(b.tool)), b.model, usage::format_utc_timestamp(b.bucket_start).substr(0, 10)};
      auto& t = days[k];
      t.input_tokens = usage::sat_add(t.input_tokens, b.input_tokens);
      t.output_tokens = usage::sat_add(t.output_tokens, b.output_tokens);
      t.cache_read_tokens = usage::sat_add(t.cache_read_tokens, b.cache_read_tokens);
      t.cache_write_5m_tokens = usage::sat_add(t.cache_write_5m_tokens, b.cache_write_5m_tokens);
      t.cache_write_1h_tokens = usage::sat_add(t.cache_write_1h_tokens, b.cache_write_1h_tokens);
      t.reasoning_tokens = usage::sat_add(t.reasoning_tokens, b.reasoning_tokens);
      t.requests = usage::sat_add(t.requests, b.requests);
    }
    for (const auto& [k, t] : days) {
      base::Json j = base::Json::object();
      j["tool"] = std::get<0>(k);
      j["model"] = std::get<1>(k);
      j["day"] = std::get<2>(k);
      j["input_tokens"] = t.input_tokens;
      j["output_tokens"] = t.output_tokens;
      j["cache_read_tokens"] = t.cache_read_tokens;
      j["cache_write_5m_tokens"] = t.cache_write_5m_tokens;
      j["cache_write_1h_tokens"] = t.cache_write_1h_tokens;
      j["reasoning_tokens"] = t.reasoning_tokens;
      j["requests"] = t.requests;
      std::printf("%s\n", base::dump_compact(j).c_str());
    }
    return 0;
  }
  for (const auto& b : usage::all_buckets(collector.ledger)) std::printf("%s\n", base::dump_compact(bucket_json(b)).c_str());
  return 0;
}
