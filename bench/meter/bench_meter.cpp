// The response meter on an Anthropic event stream of about 8 MiB (a data line per token,
// as the host sends it), identity and gzip, fed in the proxy's 16 KiB frames. The byte
// rate is of the bytes as they cross the proxy.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "cli/meter/response_meter.h"

namespace {

std::string stream() {
  std::string out =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\",\"usage\":"
      "{\"input_tokens\":10,\"output_tokens\":1}}}\n\n";
  for (int i = 0; out.size() < (8u << 20); ++i)
    out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\" word" + std::to_string(i) + "\"}}\n\n";
  return out + "event: message_delta\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":25}}\n\n";
}

std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void run(benchmark::State& state, const std::string& body, const char* coding) {
  capture_shape::HeaderList head{{"content-type", "text/event-stream"}};
  if (*coding) head.push_back({"content-encoding", coding});
  for (auto _ : state) {
    meter::ResponseMeter m(meter::ResponseFormat::anthropic_messages, [] { return meter::Mark{0}; });
    m.observe_response_head(200, head);
    for (std::size_t at = 0; at < body.size(); at += 16384) m.feed_body(std::string_view(body).substr(at, 16384));
    m.read_json_body();
    benchmark::DoNotOptimize(m.finish_fields());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_MeterIdentity(benchmark::State& state) {
  static const std::string body = stream();
  run(state, body, "");
}
void BM_MeterGzip(benchmark::State& state) {
  static const std::string body = gzip(stream());
  run(state, body, "gzip");
}
BENCHMARK(BM_MeterIdentity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeterGzip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
