#include "cli/meter/response_meter.h"

#include <cmath>
#include <limits>

namespace meter {
namespace {

bool eq_nocase(std::string_view a, std::string_view b) { return capture_shape::equals_ascii_nocase(a, b); }

const std::string* first_header(const capture_shape::HeaderList& headers, std::string_view name) {
  for (const auto& h : headers)
    if (eq_nocase(h.name, name)) return &h.value;
  return nullptr;
}

std::string_view trim_ascii(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::optional<std::uint64_t> min_ratelimit_remaining(const capture_shape::HeaderList& headers) {
  std::optional<std::uint64_t> best;
  for (const auto& h : headers) {
    const std::string name = capture_shape::ascii_lower(h.name);
    if (name.size() < 30 || !name.starts_with("anthropic-ratelimit-") || !name.ends_with("-remaining")) continue;
    if (auto v = parse_u64(trim_ascii(h.value)); v && (!best || *v < *best)) best = *v;
  }
  return best;
}

std::uint64_t millis_between(Mark earlier, Mark later) {
  const Mark ns = later > earlier ? later - earlier : 0;
  const double ms = std::round((static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9) * 1000.0);
  if (!(ms >= 0.0)) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

ResponseMeter::ResponseMeter(ResponseFormat format, MeterClock clock)
    : format_(format), clock_(std::move(clock)), body_(std::make_shared<MeterBodyState>(format)) {}

void ResponseMeter::mark_start() {
  if (!start_) start_ = clock_();
}

void ResponseMeter::add_request_bytes(std::uint64_t n) { request_bytes_ = add_saturating(request_bytes_, n); }

void ResponseMeter::observe_response_head(std::uint16_t status, const capture_shape::HeaderList& headers) {
  status_ = status;
  if (format_ == ResponseFormat::none) return;
  if (format_ == ResponseFormat::anthropic_messages) {
    const std::string* id = first_header(headers, "request-id");
    if (id == nullptr || id->empty()) id = first_header(headers, "x-request-id");
    if (id != nullptr && !id->empty()) request_id_ = cut_text(*id);
    rate_limit_remaining_ = min_ratelimit_remaining(headers);
  }
  {
    const std::string* type = first_header(headers, "content-type");
    std::lock_guard lock(body_->mu);
    body_->is_event_stream =
        type != nullptr && capture_shape::ascii_lower(*type).find("text/event-stream") != std::string::npos;
  }
  const std::string* coding = first_header(headers, "content-encoding");
  const std::string c = coding == nullptr ? std::string() : capture_shape::ascii_lower(trim_ascii(*coding));
  auto out = [body = body_](std::string_view decoded) {
    std::lock_guard lock(body->mu);
    read_sse_event(*body, decoded);
  };
  if (c == "br") {
    decoder_kind_ = DecoderKind::brotli;
    decoder_ = new_brotli_decoder(out);
  } else if (c == "gzip" || c == "x-gzip") {
    decoder_kind_ = DecoderKind::gzip;
    decoder_ = new_gzip_decoder(out);
  } else if (c == "deflate") {
    decoder_kind_ = DecoderKind::deflate;
    decoder_ = new_zlib_decoder(out);
  } else {
    decoder_kind_ = DecoderKind::identity;
    decoder_.reset();
  }
}

void ResponseMeter::feed_body(std::string_view bytes) {
  if (!bytes.empty() && !first_byte_) first_byte_ = clock_();
  if (format_ == ResponseFormat::none) {
    response_bytes_ = add_saturating(response_bytes_, bytes.size());
    return;
  }
  if (finished_) return;
  switch (decoder_kind_) {
    case DecoderKind::identity: {
      std::lock_guard lock(body_->mu);
      read_sse_event(*body_, bytes);
      break;
    }
    case DecoderKind::gzip:
    case DecoderKind::deflate:
    case DecoderKind::brotli:
      if (!decoder_->write(bytes)) {
        decoder_.reset();
        decoder_kind_ = DecoderKind::stopped;
      }
      break;
    case DecoderKind::stopped:
      break;
  }
}

void ResponseMeter::read_json_body() {
  if (finished_) return;
  finished_ = true;
  end_ = clock_();
  if (decoder_) (void)decoder_->finish();
  decoder_.reset();
  std::lock_guard lock(body_->mu);
  read_body_end(*body_);
}

base::Json ResponseMeter::finish_fields() {
  base::Json out = base::Json::object();
  out["status"] = status_;
  if (request_id_) out["request_id"] = *request_id_;
  if (start_ && first_byte_) out["ttft_ms"] = std::max<std::uint64_t>(1, millis_between(*start_, *first_byte_));
  if (start_ && end_) out["duration_ms"] = millis_between(*start_, *end_);
  if (rate_limit_remaining_) out["rate_limit_remaining"] = *rate_limit_remaining_;
  if (format_ == ResponseFormat::none) {
    out["request_bytes"] = request_bytes_;
    out["response_bytes"] = response_bytes_;
    return out;
  }
  std::lock_guard lock(body_->mu);
  for (const auto& [key, value] : body_->fields.items()) out[key] = value;
  return out;
}

}  // namespace meter
