// Where metering plugs into forwarding. A metered request (the record sink is present and
// the path begins with one of the adapter's prefixes) gets one `RequestMeter` from the
// factory in `ProxyOptions`; the forwarding calls it as the bodies cross the proxy, frame
// by frame. `BodyWatch` guarantees the order: the head once, data frames in order, then
// exactly one of end, failed (the host broke the body) or discarded (the agent went away).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/adapter_contract/adapter_contract.h"
#include "cli/capture_shape/headers.h"
#include "cli/pipe_sink/pipe_sink.h"

namespace proxy {

class RequestMeter {
 public:
  virtual ~RequestMeter() = default;
  // A frame of the request body on its way to the host.
  virtual void request_data(std::string_view /*bytes*/) {}
  // The request is handed to the upstream connection; `body_complete` when its body has
  // already ended (or it has none).
  virtual void request_sent(bool /*body_complete*/) {}
  // The request body has ended (after `request_sent(false)`, when it was still open then).
  virtual void request_ended() {}
  virtual void observe_head(unsigned status, const capture_shape::HeaderList& pairs) = 0;
  virtual void feed(std::string_view bytes) = 0;
  virtual void trailers(const capture_shape::HeaderList& /*pairs*/) {}
  virtual void end() = 0;
  virtual void failed() = 0;
  virtual void discarded() = 0;
};

// What a meter is made for.
struct MeterRequest {
  std::string_view agent;
  std::string_view host;
  std::uint16_t port = 0;
  std::string_view path;
  adapter_contract::ResponseFormat format = adapter_contract::ResponseFormat::anthropic_messages;
  const pipe_sink::RdlSink* sink = nullptr;
};

using MeterFactory = std::function<std::shared_ptr<RequestMeter>(const MeterRequest&)>;

// The calls of one request's meter, in their order; a meter-less watch does nothing.
class BodyWatch {
 public:
  explicit BodyWatch(std::shared_ptr<RequestMeter> meter) : meter_(std::move(meter)) {}
  BodyWatch(const BodyWatch&) = delete;
  BodyWatch& operator=(const BodyWatch&) = delete;
  // A request that never got its head is dropped without a call.
  ~BodyWatch() = default;

  bool metered() const { return meter_ != nullptr; }
  void request_data(std::string_view bytes) {
    if (meter_ && !done_) meter_->request_data(bytes);
  }
  void request_sent(bool body_complete) {
    if (meter_ && !done_ && !sent_) meter_->request_sent(body_complete);
    sent_ = true;
  }
  void request_ended() {
    if (meter_ && !done_ && !ended_) meter_->request_ended();
    ended_ = true;
  }
  void head(unsigned status, const capture_shape::HeaderList& pairs) {
    if (meter_ && !done_ && !head_) meter_->observe_head(status, pairs);
    head_ = true;
  }
  void data(std::string_view bytes) {
    if (meter_ && head_ && !done_ && !bytes.empty()) meter_->feed(bytes);
  }
  void trailers(const capture_shape::HeaderList& pairs) {
    if (meter_ && head_ && !done_) meter_->trailers(pairs);
  }
  void end() { finish(&RequestMeter::end); }
  void failed() { finish(&RequestMeter::failed); }
  void discarded() { finish(&RequestMeter::discarded); }

 private:
  void finish(void (RequestMeter::*call)()) {
    if (meter_ && head_ && !done_) ((*meter_).*call)();
    done_ = true;
  }
  std::shared_ptr<RequestMeter> meter_;
  bool sent_ = false;
  bool ended_ = false;
  bool head_ = false;
  bool done_ = false;
};

}  // namespace proxy
