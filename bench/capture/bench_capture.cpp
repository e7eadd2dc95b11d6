// describe_body on bodies of nearly 4 MiB, the most the recorder keeps: a JSON response
// as sent (identity) and gzipped, and a gRPC body of 200 frames of protobuf messages.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/capture_shape/body.h"
#include "core/codec/codec.h"

namespace {

using capture_shape::HeaderList;

std::string json_body() {
  std::string out = "{\"data\":[";
  for (int i = 0; out.size() < capture_shape::kBodyLimit - 400; ++i) {
    if (i) out += ',';
    out += "{\"id\":\"msg_" + std::to_string(i) + "\",\"model\":\"model-x\",\"text\":\"some words of a reply number " +
           std::to_string(i) + "\",\"usage\":{\"input_tokens\":" + std::to_string(i % 5000) +
           ",\"output_tokens\":" + std::to_string(i % 700) + "},\"score\":0." + std::to_string(i % 97) + ",\"done\":true}";
  }
  return out + "],\"has_more\":false}";
}

std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  return out + static_cast<char>(v);
}

std::string grpc_body() {
  const std::size_t frame_payload = capture_shape::kBodyLimit / 200 - 5;
  std::string message;
  for (int i = 0; message.size() < frame_payload - 64; ++i) {
    std::string inner = "\x08" + varint(static_cast<std::uint64_t>(i)) + "\x12\x0bhello world" + "\x1d\x01\x02\x03\x04";
    message += "\x0a" + varint(inner.size()) + inner;
    message += "\x10" + varint(static_cast<std::uint64_t>(i) * 977);
  }
  std::string out;
  for (int f = 0; f < 200; ++f) {
    out += '\0';
    const auto n = static_cast<std::uint32_t>(message.size());
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((n >> s) & 0xFF);
    out += message;
  }
  return out;
}

void run(benchmark::State& state, const HeaderList& headers, const std::string& body) {
  if (!capture_shape::describe_body(headers, body, false).contains("format")) {
    state.SkipWithError("the body is not described");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(capture_shape::describe_body(headers, body, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

void BM_DescribeJsonIdentity(benchmark::State& state) {
  static const std::string body = json_body();
  run(state, {{"content-type", "application/json"}}, body);
}

void BM_DescribeJsonGzip(benchmark::State& state) {
  static const std::string body = *codec::gzip(json_body());
  run(state, {{"content-type", "application/json"}, {"content-encoding", "gzip"}}, body);
}

void BM_DescribeGrpc200Frames(benchmark::State& state) {
  static const std::string body = grpc_body();
  run(state, {{"content-type", "application/grpc"}}, body);
}

BENCHMARK(BM_DescribeJsonIdentity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeJsonGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeGrpc200Frames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
