// The loopback HTTP request reader of the OTLP receiver on any bytes. The first input byte
// sets how many bytes each read of the stream returns (1 to 256), the rest is what the
// peer sends, then the stream ends. Invariants: a refusal carries a status with its own
// reason phrase and a message; a request read has a method and a target, at most 64
// headers with trimmed lower-case names, a body only for a POST without Origin and never
// beyond the body limit; "100 Continue" is written only when asked for; the request check
// against the port refuses with a known status too. The frame of the same bytes, arriving
// in the same steps, ends where the request does: once it is done, the request read from
// the framed bytes alone is the one read from the stream (or the same refusal).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/observe/otlp/http.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace rdl::otlp_http;

class BytesStream final : public Stream {
 public:
  BytesStream(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
  std::optional<std::size_t> read_some(char* buf, std::size_t max) override {
    const std::size_t n = std::min({max, step_, bytes_.size() - pos_});
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool write_all(std::string_view bytes) override {
    written += bytes;
    return true;
  }
  std::string written;

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::size_t step_;
};

void check_refusal(const HttpRefusal& r) {
  FUZZ_CHECK(reason_phrase(r.status) != "Error");
  FUZZ_CHECK(!r.message.empty());
}

bool has_upper_or_edge_space(std::string_view s) {
  if (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t')) return true;
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

void check_frame(std::string_view peer, std::size_t step,
                 const std::expected<OtlpHttpRequest, HttpRefusal>& streamed) {
  RequestFrame frame;
  for (std::size_t fed = 0; fed < peer.size() && !frame.done();) {
    fed = std::min(peer.size(), fed + step);
    (void)frame.advance(peer.substr(0, fed));
  }
  if (!frame.done()) return;
  FUZZ_CHECK(frame.end() <= peer.size());
  MemoryStream in(peer.substr(0, frame.end()));
  const auto framed = read_request(in);
  FUZZ_CHECK(framed.has_value() == streamed.has_value());
  if (!framed) {
    FUZZ_CHECK(framed.error() == streamed.error());
    return;
  }
  FUZZ_CHECK(framed->method == streamed->method && framed->path == streamed->path);
  FUZZ_CHECK(framed->body == streamed->body && framed->persistent == streamed->persistent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view peer(reinterpret_cast<const char*>(data + 1), size - 1);
  BytesStream stream(peer, std::size_t{data[0]} + 1);
  auto req = read_request(stream);
  check_frame(peer, std::size_t{data[0]} + 1, req);
  if (!req) {
    check_refusal(req.error());
    return 0;
  }
  FUZZ_CHECK(!req->method.empty() && !req->path.empty());
  FUZZ_CHECK(req->headers.size() <= kMaxHeaders);
  for (const Header& h : req->headers) FUZZ_CHECK(!has_upper_or_edge_space(h.name));
  const bool body_read = req->method == "POST" && header_value(*req, "origin") == nullptr;
  if (!body_read) FUZZ_CHECK(req->body.empty());
  FUZZ_CHECK(req->body.size() <= kMaxBody);
  if (!stream.written.empty()) {
    FUZZ_CHECK(body_read && header_value(*req, "expect") != nullptr);
    FUZZ_CHECK(stream.written == "HTTP/1.1 100 Continue\r\n\r\n");
  }

  auto route = validate_request(*req, 4318);
  if (!route) check_refusal(route.error());
  else FUZZ_CHECK(req->method == "POST");
  return 0;
}
