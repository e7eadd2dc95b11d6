#include "cli/meter/meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "cli/meter/meter_testing.h"

namespace {

using base::Json;
using meter::RecordSender;
using meter::ResponseFormat;

// Records the sender hands to the sink, and a gate that can hold the sink's write.
struct Sink : std::enable_shared_from_this<Sink> {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> records;
  bool open = true;
  int writing = 0;

  RecordSender::Send send() {
    // The sender's thread may outlive a stop that gave up on it: it keeps the sink alive.
    return [self = shared_from_this()](const pipe_sink::RdlSink&, const Json& r) {
      Sink& s = *self;
      std::unique_lock lock(s.mu);
      ++s.writing;
      s.cv.notify_all();
      s.cv.wait(lock, [&] { return s.open; });
      s.records.push_back(r);
      s.cv.notify_all();
    };
  }
  // Waits (generously) until `n` records arrived.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return records.size() >= n; });
  }
  bool wait_writing(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return writing >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

const pipe_sink::RdlSink kPipe{pipe_sink::RdlSink::Kind::pipe, "\\\\.\\pipe\\test"};

proxy::MeterRequest request(ResponseFormat format, const pipe_sink::RdlSink* sink = &kPipe) {
  return proxy::MeterRequest{"claude", "API.Anthropic.com", 443, "/v1/messages?beta=true", format, sink};
}

TEST(Meter, OneRecordPerRequestWhateverEndsIt) {
  enum class Ending { end, discarded, failed, end_then_discarded, no_sink };
  struct Case {
    const char* name;
    Ending ending;
    std::size_t records;
  };
  const Case cases[] = {{"end", Ending::end, 1},
                        {"agent went away", Ending::discarded, 1},
                        {"host broke the body", Ending::failed, 0},
                        {"end, then discarded", Ending::end_then_discarded, 1},
                        {"no sink", Ending::no_sink, 0}};
  for (const Case& c : cases) {
    auto shared_sink = std::make_shared<Sink>();
    Sink& sink = *shared_sink;
    base::FakeClock clock;
    auto sender = std::make_shared<RecordSender>(sink.send());
    auto factory = meter::make_meter_factory(sender, clock);
    auto m = factory(request(ResponseFormat::anthropic_messages, c.ending == Ending::no_sink ? nullptr : &kPipe));
    m->request_sent(true);
    clock.advance_ms(40);
    m->observe_head(200, {{"content-type", "text/event-stream"}, {"request-id", "req_7"}});
    m->feed(meter::testing::kAnthropicSse);
    clock.advance_ms(60);
    switch (c.ending) {
      case Ending::end:
      case Ending::no_sink:
        m->end();
        break;
      case Ending::discarded:
        m->discarded();
        break;
      case Ending::failed:
        m->failed();
        break;
      case Ending::end_then_discarded:
        m->end();
        m->discarded();
        break;
    }
    clock.advance_ms(500);  // a late emission still reports the end fixed above
    sender->stop(20'000);
    ASSERT_EQ(sink.records.size(), c.records) << c.name;
    if (c.records == 0) continue;
    const Json expected{{"agent", "claude"},        {"cache_read_tokens", 300}, {"cache_write_tokens", 40},
                        {"duration_ms", 100},       {"host", "api.anthropic.com"}, {"input_tokens", 10},
                        {"kind", "model_request"},  {"model", "claude-sonnet-4-5"}, {"output_tokens", 25},
                        {"path", "/v1/messages"},   {"port", 443},             {"request_id", "req_7"},
                        {"service_tier", "standard"}, {"status", 200},          {"ttft_ms", 40}};
    EXPECT_EQ(sink.records[0], expected) << c.name;
    EXPECT_TRUE(base::dump_compact(sink.records[0]).starts_with("{\"agent\":\"claude\",\"cache_read_tokens\""));
  }
}

TEST(Meter, FormatNoneCountsBothBodies) {
  auto shared_sink = std::make_shared<Sink>();
  Sink& sink = *shared_sink;
  base::FakeClock clock;
  auto sender = std::make_shared<RecordSender>(sink.send());
  auto m = meter::make_meter_factory(sender, clock)(request(ResponseFormat::none));
  m->request_data("0123456789");
  m->request_sent(false);  // the body stays open; the start is the dispatch
  m->request_data("abc");
  clock.advance_ms(5);
  m->observe_head(200, {{"content-type", "application/json"}, {"content-encoding", "gzip"}});
  const std::string gz = meter::testing::gzip_text("{\"model\":\"m\",\"usage\":{\"input_tokens\":3}}");
  m->feed(gz);
  m->end();
  sender->stop(20'000);
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0], (Json{{"agent", "claude"}, {"duration_ms", 5}, {"host", "api.anthropic.com"},
                                   {"kind", "model_request"}, {"path", "/v1/messages"}, {"port", 443},
                                   {"request_bytes", 13}, {"response_bytes", gz.size()}, {"status", 200},
                                   {"ttft_ms", 5}}));
}

TEST(Meter, TheStartIsTheEndOfTheRequestBody) {
  struct Case {
    const char* name;
    bool complete_at_dispatch;
    bool ends_later;  // 30 ms after the dispatch
    int ttft_ms;      // the head comes 70 ms after the dispatch
  };
  const Case cases[] = {{"complete at dispatch", true, false, 70},
                        {"ends after the dispatch", false, true, 40},
                        // The start is then the head itself; a ttft is at least 1 ms.
                        {"still open at the head", false, false, 1}};
  for (const Case& c : cases) {
    auto shared_sink = std::make_shared<Sink>();
    base::FakeClock clock;
    auto sender = std::make_shared<RecordSender>(shared_sink->send());
    auto m = meter::make_meter_factory(sender, clock)(request(ResponseFormat::anthropic_messages));
    m->request_sent(c.complete_at_dispatch);
    clock.advance_ms(30);
    if (c.ends_later) m->request_ended();
    clock.advance_ms(40);
    m->observe_head(200, {{"content-type", "text/event-stream"}});
    m->feed(meter::testing::kAnthropicSse);
    m->end();
    sender->stop(20'000);
    ASSERT_EQ(shared_sink->records.size(), 1u) << c.name;
    EXPECT_EQ(shared_sink->records[0]["ttft_ms"], Json(c.ttft_ms)) << c.name;
  }
}

TEST(Meter, AFailingMeterIsDisabledAndGivesNoRecord) {
  base::FakeClock clock;
  meter::MeterHandle handle(ResponseFormat::anthropic_messages, clock);
  handle.observe_head(200, {});
  ASSERT_TRUE(handle.take_fields());
  handle.with_meter([](meter::ResponseMeter&) { throw std::runtime_error("boom"); });
  handle.feed("more");
  handle.finish_body();
  EXPECT_FALSE(handle.take_fields());
}

TEST(Meter, ABlockedPipeHoldsNoProxyWorker) {
  auto shared_sink = std::make_shared<Sink>();
  Sink& sink = *shared_sink;
  sink.open = false;
  base::FakeClock clock;
  auto sender = std::make_shared<RecordSender>(sink.send(), 2);
  auto factory = meter::make_meter_factory(sender, clock);
  // The first record is in the sink's write, two wait in the queue, the rest are dropped;
  // every end() returns although the write does not.
  for (int i = 0; i < 6; ++i) {
    auto m = factory(request(ResponseFormat::anthropic_messages));
    m->request_sent(true);
    m->observe_head(200, {});
    m->end();
    if (i == 0) {
      ASSERT_TRUE(sink.wait_writing(1));
    }
  }
  EXPECT_EQ(sender->dropped(), 3u);
  sender->stop(1);  // gives up waiting; the thread ends alone once the write returns
  sink.release();
  ASSERT_TRUE(sink.wait_for(3));
  EXPECT_FALSE(sender->submit(RecordSender::Job{kPipe, Json::object(), nullptr}));
}

}  // namespace
