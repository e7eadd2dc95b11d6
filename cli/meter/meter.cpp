#include "cli/meter/meter.h"

#include <limits>

namespace meter {
namespace {

constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();

std::int64_t now_ns(const base::Clock& clock) { return clock.monotonic_ms() * 1'000'000; }

}  // namespace

MeterHandle::MeterHandle(ResponseFormat format, const base::Clock& clock)
    : locked_(std::make_shared<Locked>()),
      end_(std::make_shared<std::atomic<std::int64_t>>(kUnset)),
      created_ns_(now_ns(clock)),
      clock_(&clock) {
  auto end = end_;
  const std::int64_t created = created_ns_;
  const base::Clock* c = clock_;
  locked_->meter.emplace(format, [end, created, c]() -> Mark {
    const std::int64_t fixed = end->load();
    return fixed != kUnset ? fixed : now_ns(*c) - created;
  });
}

void MeterHandle::run(const std::function<void(ResponseMeter&)>& f) {
  std::lock_guard lock(locked_->mu);
  if (!locked_->meter) return;
  try {
    f(*locked_->meter);
  } catch (...) {
    locked_->meter.reset();
  }
}

void MeterHandle::mark_start() {
  run([](ResponseMeter& m) { m.mark_start(); });
}
void MeterHandle::add_request_bytes(std::uint64_t n) {
  run([n](ResponseMeter& m) { m.add_request_bytes(n); });
}
void MeterHandle::observe_head(std::uint16_t status, const capture_shape::HeaderList& headers) {
  run([&](ResponseMeter& m) { m.observe_response_head(status, headers); });
}
void MeterHandle::feed(std::string_view bytes) {
  run([bytes](ResponseMeter& m) { m.feed_body(bytes); });
}
void MeterHandle::fix_end() {
  std::int64_t expected = kUnset;
  end_->compare_exchange_strong(expected, now_ns(*clock_) - created_ns_);
}
void MeterHandle::finish_body() {
  run([](ResponseMeter& m) { m.read_json_body(); });
}
std::optional<base::Json> MeterHandle::take_fields() {
  std::optional<base::Json> out;
  run([&](ResponseMeter& m) { out = m.finish_fields(); });
  return out;
}

base::Json model_request_record(std::string_view agent, std::string_view host, std::uint16_t port,
                                std::string_view path, std::uint16_t status) {
  base::Json r = base::Json::object();
  r["kind"] = "model_request";
  r["agent"] = std::string(agent);
  r["host"] = capture_shape::ascii_lower(host);
  r["port"] = port;
  const std::size_t q = path.find('?');
  r["path"] = std::string(path.substr(0, q));
  r["status"] = status;
  return r;
}

RecordSender::Send RecordSender::default_send() {
  return [](const pipe_sink::RdlSink& sink, const base::Json& record) { (void)pipe_sink::send_record(sink, record); };
}

RecordSender::RecordSender(Send send, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
  state_->capacity = capacity;
  thread_ = std::thread([s = state_] { loop(s); });
}

RecordSender::~RecordSender() { stop(); }

bool RecordSender::submit(Job job) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->stopping && state_->queue.size() < state_->capacity) {
      state_->queue.push_back(std::move(job));
      state_->cv.notify_one();
      return true;
    }
  }
  state_->dropped.fetch_add(1);
  return false;
}

void RecordSender::stop(std::int64_t ms) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (state_->done.wait_for_ms(ms)) {
    thread_.join();
  } else {
    // A pipe write past its deadline: the thread ends on its own, holding its state.
    thread_.detach();
  }
}

void RecordSender::loop(const std::shared_ptr<State>& s) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
      if (s->queue.empty()) break;
      job = std::move(s->queue.front());
      s->queue.pop_front();
    }
    job.handle->finish_body();
    if (auto fields = job.handle->take_fields()) {
      for (auto& [key, value] : fields->items()) job.record[key] = value;
      try {
        s->send(job.sink, job.record);
      } catch (...) {
      }
    }
  }
  s->done.request_stop();
}

namespace {

class ProxyMeter final : public proxy::RequestMeter {
 public:
  ProxyMeter(const proxy::MeterRequest& req, std::shared_ptr<RecordSender> sender, const base::Clock& clock)
      : handle_(std::make_shared<MeterHandle>(req.format, clock)),
        sender_(std::move(sender)),
        none_(req.format == ResponseFormat::none),
        agent_(req.agent),
        host_(req.host),
        port_(req.port),
        path_(req.path) {
    if (req.sink != nullptr) sink_ = *req.sink;
  }

  void request_data(std::string_view bytes) override {
    if (none_) handle_->add_request_bytes(bytes.size());
  }
  void request_sent(bool body_complete) override {
    if (none_ || body_complete) handle_->mark_start();
  }
  void request_ended() override { handle_->mark_start(); }
  void observe_head(unsigned status, const capture_shape::HeaderList& pairs) override {
    // A request body still open at dispatch has surely ended once the answer starts.
    handle_->mark_start();
    status_ = static_cast<std::uint16_t>(status);
    handle_->observe_head(status_, pairs);
  }
  void feed(std::string_view bytes) override { handle_->feed(bytes); }
  void end() override { finish_metered_body(); }
  void discarded() override { finish_metered_body(); }
  void failed() override { pending_ = false; }

 private:
  // Takes the pending record exactly once and hands it to the sender.
  void finish_metered_body() {
    if (!pending_ || !sink_) return;
    pending_ = false;
    handle_->fix_end();
    (void)sender_->submit(RecordSender::Job{*sink_, model_request_record(agent_, host_, port_, path_, status_), handle_});
  }

  std::shared_ptr<MeterHandle> handle_;
  std::shared_ptr<RecordSender> sender_;
  std::optional<pipe_sink::RdlSink> sink_;
  bool none_;
  std::string agent_, host_;
  std::uint16_t port_;
  std::string path_;
  std::uint16_t status_ = 0;
  bool pending_ = true;
};

}  // namespace

proxy::MeterFactory make_meter_factory(std::shared_ptr<RecordSender> sender, const base::Clock& clock) {
  return [sender = std::move(sender), &clock](const proxy::MeterRequest& req) -> std::shared_ptr<proxy::RequestMeter> {
    return std::make_shared<ProxyMeter>(req, sender, clock);
  };
}

}  // namespace meter
