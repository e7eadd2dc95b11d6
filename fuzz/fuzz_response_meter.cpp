// The response meter on any answer body. The first byte picks the answer format, the media
// type (event stream or JSON) and the content coding (identity, gzip, deflate, brotli or
// one it does not know); the second sets the sizes of the pieces the body arrives in. The
// body is fed piece by piece and, to a second meter, all at once: both give the same
// record fields, since the proxy's framing must never change what is metered. (A coded
// body that turns out corrupt stops its decoder; how much of it was decoded before then
// depends on the pieces, so such bodies are only read, not compared.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "cli/meter/response_meter.h"
#include "fuzz/fuzz_check.h"

namespace {

using adapter_contract::ResponseFormat;

base::Json meter_fields(ResponseFormat format, const capture_shape::HeaderList& headers, std::string_view body,
                        std::size_t piece, bool& stopped) {
  meter::ResponseMeter m(format, [] { return meter::Mark{0}; });
  m.mark_start();
  m.observe_response_head(200, headers);
  for (std::size_t at = 0; at < body.size(); at += piece) m.feed_body(body.substr(at, piece));
  stopped = m.decoder_kind() == meter::DecoderKind::stopped;
  m.read_json_body();
  return m.finish_fields();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr ResponseFormat kFormats[] = {ResponseFormat::anthropic_messages,
                                                ResponseFormat::gemini_generate_content, ResponseFormat::none};
  static constexpr const char* kCodings[] = {"", "gzip", "deflate", "br", "zstd", " GZIP "};
  const ResponseFormat format = kFormats[data[0] % 3];
  const bool event_stream = (data[0] / 3) % 2 == 0;
  const char* coding = kCodings[(data[0] / 6) % 6];
  const std::size_t piece = 1 + data[1] % 97;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  capture_shape::HeaderList headers;
  headers.push_back({"content-type", event_stream ? "text/event-stream; charset=utf-8" : "application/json"});
  if (*coding != '\0') headers.push_back({"content-encoding", coding});
  headers.push_back({"request-id", "req_1"});

  bool stopped_in_pieces = false, stopped_whole = false;
  const base::Json pieces = meter_fields(format, headers, body, piece, stopped_in_pieces);
  const base::Json whole = meter_fields(format, headers, body, body.size() + 1, stopped_whole);
  if (!stopped_in_pieces && !stopped_whole) FUZZ_CHECK(base::json_equal(pieces, whole));
  FUZZ_CHECK(pieces.is_object() && pieces.contains("status"));
  return 0;
}
