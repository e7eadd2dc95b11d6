// The meter of one answer: its status, request identifier and rate limit from the head,
// the content decoder, the times, and the final field object of the record. It never
// fails its caller and never changes a byte of what the proxy passes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "cli/capture_shape/headers.h"
#include "cli/meter/body_state.h"
#include "cli/meter/decoder.h"

namespace meter {

// A mark on the meter's clock: nanoseconds since the meter was made.
using Mark = std::int64_t;
using MeterClock = std::function<Mark()>;

enum class DecoderKind { identity, gzip, deflate, brotli, stopped };

class ResponseMeter {
 public:
  ResponseMeter(ResponseFormat format, MeterClock clock);

  ResponseFormat format() const { return format_; }
  // The start mark, fixed once.
  void mark_start();
  void add_request_bytes(std::uint64_t n);

  void observe_response_head(std::uint16_t status, const capture_shape::HeaderList& headers);
  void feed_body(std::string_view bytes);
  // The end of the body: end mark, decoder finish, body readers; once.
  void read_json_body();
  base::Json finish_fields();

  DecoderKind decoder_kind() const { return decoder_kind_; }
  const std::shared_ptr<MeterBodyState>& body() const { return body_; }

 private:
  void write_decoded(std::string_view bytes);

  ResponseFormat format_;
  MeterClock clock_;
  std::uint16_t status_ = 0;
  std::optional<std::string> request_id_;
  std::optional<std::uint64_t> rate_limit_remaining_;
  DecoderKind decoder_kind_ = DecoderKind::identity;
  std::unique_ptr<StreamDecoder> decoder_;
  std::optional<Mark> start_, first_byte_, end_;
  bool finished_ = false;
  std::uint64_t request_bytes_ = 0;
  std::uint64_t response_bytes_ = 0;
  std::shared_ptr<MeterBodyState> body_;
};

// The smallest value of the "anthropic-ratelimit-*-remaining" headers that hold a number.
std::optional<std::uint64_t> min_ratelimit_remaining(const capture_shape::HeaderList& headers);

// Milliseconds between two marks, rounded half away from zero, 0 when `later` is earlier.
std::uint64_t millis_between(Mark earlier, Mark later);

}  // namespace meter
