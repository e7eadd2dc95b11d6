#include "cli/capture/recording.h"

#include <malloc.h>

#include "cli/capture_shape/heads.h"

namespace capture {

void keep_bytes(BodyCapture& body, std::string_view data) {
  const std::size_t room = body.kept.size() >= kKeptLimit ? 0 : kKeptLimit - body.kept.size();
  body.kept.append(data.substr(0, std::min(room, data.size())));
  if (data.size() > room) body.truncated = true;
}

void finish_exchange(PendingExchange exchange, std::optional<KeptBody> response_body) {
  ExchangeShape shape;
  {
    std::lock_guard lock(exchange.request_body->mu);
    const BodyCapture& request = exchange.request_body->body;
    shape = capture_shape::exchange_entry(exchange.method, exchange.uri, exchange.request_headers, request.kept,
                                          request.truncated || !request.finished);
  }
  if (exchange.response && response_body) {
    shape = capture_shape::response_entry(std::move(shape), exchange.response->status, exchange.response->headers,
                                          response_body->kept, response_body->truncated);
  }
  if (!exchange.log) return;
  exchange.log->add_exchange(exchange.connection, std::move(shape));
  // From the log's last exchange on, nothing more is copied or shaped: the exchanges still
  // being recorded then (at most one a stream open at that moment) each give the heap's
  // free pages back to the system as they finish, so that the memory recording held does
  // not stay with the run.
  if (exchange.log->exchanges_full()) (void)::malloc_trim(0);
}

void RecordingRequestBody::data(std::string_view bytes) {
  if (!capture_) return;
  std::lock_guard lock(capture_->mu);
  keep_bytes(capture_->body, bytes);
}

void RecordingRequestBody::end() {
  if (!capture_) return;
  std::lock_guard lock(capture_->mu);
  capture_->body.finished = true;
}

void RecordingRequestBody::error() {
  if (!capture_) return;
  std::lock_guard lock(capture_->mu);
  capture_->body.truncated = true;
}

RecordingRequestBody wrap_request_body(std::shared_ptr<SharedBodyCapture> capture, bool already_ended) {
  RecordingRequestBody body(std::move(capture));
  if (already_ended) body.end();
  return body;
}

RecordingResponseBody::~RecordingResponseBody() {
  if (exchange_) finish(upstream_ended_ ? body_.truncated : true);
}

void RecordingResponseBody::data(std::string_view bytes) {
  if (exchange_) keep_bytes(body_, bytes);
}

void RecordingResponseBody::end() {
  upstream_ended_ = true;
  if (exchange_) finish(body_.truncated);
}

void RecordingResponseBody::error() {
  if (exchange_) finish(true);
}

void RecordingResponseBody::finish(bool truncated) {
  PendingExchange exchange = std::move(*exchange_);
  exchange_.reset();
  finish_exchange(std::move(exchange), KeptBody{body_.kept, truncated});
  body_.kept.clear();
  body_.kept.shrink_to_fit();
}

}  // namespace capture
