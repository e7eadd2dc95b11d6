// One metered request from the proxy's body hook to its model request record.
//
// `MeterHandle` holds the request's `ResponseMeter` behind the meter lock (the body state
// has its own lock, always taken after it). An exception inside a meter operation
// disables the meter: the request goes on unmetered and gives no record. The record is
// pending until the answer body ends or is discarded; it is taken exactly once
// (`finish_metered_body`) and handed to the `RecordSender`, whose one thread completes it
// and writes it to the desktop agent's pipe, so no proxy worker ever waits for the pipe.
// A body that breaks on the host's side gives no record.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "cli/meter/response_meter.h"
#include "cli/pipe_sink/pipe_sink.h"
#include "cli/proxy/meter_hook.h"

namespace meter {

class MeterHandle {
 public:
  MeterHandle(ResponseFormat format, const base::Clock& clock);

  void mark_start();
  void add_request_bytes(std::uint64_t n);
  void observe_head(std::uint16_t status, const capture_shape::HeaderList& headers);
  void feed(std::string_view bytes);
  // Fixes the end: from now on the meter's clock reads this value.
  void fix_end();
  void finish_body();
  // The final fields; nothing when the meter was disabled.
  std::optional<base::Json> take_fields();

  // For tests: runs `f` on the meter under its lock, as every operation does.
  void with_meter(const std::function<void(ResponseMeter&)>& f) { run(f); }

 private:
  struct Locked {
    std::mutex mu;
    std::optional<ResponseMeter> meter;
  };
  void run(const std::function<void(ResponseMeter&)>& f);

  std::shared_ptr<Locked> locked_;
  std::shared_ptr<std::atomic<std::int64_t>> end_;  // INT64_MIN while unset
  std::int64_t created_ns_ = 0;
  const base::Clock* clock_;
};

// The base record of a request: kind, agent, host (lower case), port, path without its
// query, status.
base::Json model_request_record(std::string_view agent, std::string_view host, std::uint16_t port,
                                std::string_view path, std::uint16_t status);

// The one thread that completes and sends records, with a bounded queue: a record that
// finds the queue full is dropped and counted.
class RecordSender {
 public:
  using Send = std::function<void(const pipe_sink::RdlSink&, const base::Json&)>;
  static constexpr std::size_t kQueue = 256;

  explicit RecordSender(Send send = default_send(), std::size_t capacity = kQueue);
  ~RecordSender();
  RecordSender(const RecordSender&) = delete;
  RecordSender& operator=(const RecordSender&) = delete;

  struct Job {
    pipe_sink::RdlSink sink;
    base::Json record;
    std::shared_ptr<MeterHandle> handle;
  };
  // False (and counted) when the queue is full or the sender is stopping.
  bool submit(Job job);
  // Lets the queued records go for at most `ms`, then leaves the thread to end alone.
  void stop(std::int64_t ms = 2000);
  std::uint64_t dropped() const { return state_->dropped.load(); }

  static Send default_send();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> queue;
    bool stopping = false;
    std::atomic<std::uint64_t> dropped{0};
    base::StopSignal done;
    Send send;
    std::size_t capacity = kQueue;
  };
  static void loop(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The proxy's meter factory: one meter per metered request, its record to `sender`.
proxy::MeterFactory make_meter_factory(std::shared_ptr<RecordSender> sender,
                                       const base::Clock& clock = base::system_clock());

}  // namespace meter
