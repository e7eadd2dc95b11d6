// The recording of one exchange while it is forwarded: bounded copies of both bodies as
// they cross the proxy (bytes as sent, content codings still applied), and the one
// moment the exchange is finished into the run's log.
//
// Forwarding never waits for the recording: a frame is copied when it passes, and the
// shapes are built only after the last frame has been handed on. An exchange is
// finished exactly once, at the first of: the response body's end, its failure, or the
// response body being dropped (the client went away, or the run stopped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/capture/run_state.h"
#include "cli/capture_shape/headers.h"

namespace capture {

// The most bytes kept of one body.
inline constexpr std::size_t kKeptLimit = 4'194'304;

struct BodyCapture {
  std::string kept;
  bool truncated = false;
  bool finished = false;  // request side only
};

// Appends what fits of `data` to `kept`; marks `truncated` when something did not fit.
void keep_bytes(BodyCapture& body, std::string_view data);

// The request body copy, shared by the exchange and the request body being sent.
struct SharedBodyCapture {
  std::mutex mu;
  BodyCapture body;
};

struct RecordedResponse {
  std::uint16_t status = 0;
  capture_shape::HeaderList headers;
};

struct PendingExchange {
  std::string method;
  std::string uri;  // origin form
  capture_shape::HeaderList request_headers;
  std::optional<RecordedResponse> response;
  std::shared_ptr<CaptureLog> log;
  std::shared_ptr<SharedBodyCapture> request_body = std::make_shared<SharedBodyCapture>();
  std::size_t connection = 0;
};

// The response body's kept bytes and whether they are cut short.
struct KeptBody {
  std::string_view kept;
  bool truncated = false;
};

// Builds the exchange's entry (its response part only when it has a response head and a
// response body was given) and appends it to its connection.
void finish_exchange(PendingExchange exchange, std::optional<KeptBody> response_body);

// The request body on its way upstream.
class RecordingRequestBody {
 public:
  RecordingRequestBody() = default;
  explicit RecordingRequestBody(std::shared_ptr<SharedBodyCapture> capture) : capture_(std::move(capture)) {}
  void data(std::string_view bytes);
  void end();
  void error();

 private:
  std::shared_ptr<SharedBodyCapture> capture_;
};

// `already_ended`: the request has no body, so its copy is complete at once.
RecordingRequestBody wrap_request_body(std::shared_ptr<SharedBodyCapture> capture, bool already_ended);

// The response body on its way to the client: empty (the proxy's 502), or recording with
// the exchange it finishes.
class RecordingResponseBody {
 public:
  static RecordingResponseBody empty() { return RecordingResponseBody(); }
  static RecordingResponseBody recording(std::optional<PendingExchange> exchange) {
    RecordingResponseBody body;
    body.recording_ = true;
    body.exchange_ = std::move(exchange);
    return body;
  }
  RecordingResponseBody(RecordingResponseBody&&) noexcept = default;
  RecordingResponseBody& operator=(RecordingResponseBody&&) = delete;
  RecordingResponseBody(const RecordingResponseBody&) = delete;
  // A body dropped while its exchange is pending finishes it: truncated unless the
  // upstream body had already ended.
  ~RecordingResponseBody();

  bool is_empty() const { return !recording_; }
  bool pending() const { return exchange_.has_value(); }
  // A data frame that has been handed on; copied while the exchange is pending.
  void data(std::string_view bytes);
  // The upstream body has ended (after its last frame was handed on): finishes.
  void end();
  // The upstream body failed: finishes with the copy marked truncated.
  void error();

 private:
  RecordingResponseBody() = default;
  void finish(bool truncated);
  bool recording_ = false;
  bool upstream_ended_ = false;
  BodyCapture body_;
  std::optional<PendingExchange> exchange_;
};

}  // namespace capture
