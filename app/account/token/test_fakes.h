// Fakes for the lifecycle tests: the neighbours (session, device key, power, clock
// offset, policy owners), a scripted HTTP client and a sleeper that ends the loop.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/account/policy/fake_policy_sinks.h"
#include "app/account/token/lifecycle.h"
#include "base/clock.h"
#include "core/device_key/device_key.h"
#include "core/device_key/token_texts.h"
#include "core/http/http_client.h"

namespace token::testing {

class FakeServices : public LifecycleServices {
 public:
  std::optional<std::string> refresh;
  std::optional<std::string> access;
  std::optional<std::string> id = "0a1b2c3d-0000-4000-8000-000000000001";
  bool presence = false;
  // When set, proofs are signed with this device key text as the agent signs them;
  // otherwise the signature is the stand-in "sig-<token>".
  std::optional<std::string> key;
  int phase = 0;
  std::deque<int> phases;  // when set: popped per read, the last one stays
  std::deque<bool> store_results;  // popped per store; empty: success
  RecordingPolicySinks sinks;

  std::vector<std::string> journal() const {
    std::lock_guard lock(mu_);
    return journal_;
  }
  std::size_t count(const std::string& entry) const {
    std::size_t n = 0;
    for (const auto& e : journal())
      if (e == entry) ++n;
    return n;
  }

  std::optional<std::string> refresh_token() override { return refresh; }
  std::optional<std::string> access_token() override { return access; }
  std::optional<std::string> device_id() override { return id; }
  bool presence_protected() override { return presence; }
  bool store_rotated_pair(const std::string& r, const std::string& a) override {
    bool ok = true;
    {
      std::lock_guard lock(mu_);
      if (!store_results.empty()) {
        ok = store_results.front();
        store_results.pop_front();
      }
    }
    // Like the session store: the cache takes the pair first, then the write may fail.
    refresh = r;
    access = a;
    add("store_rotated_pair " + r + " " + a + (ok ? " ok" : " failed"));
    return ok;
  }
  std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device,
                                                 const std::string& token,
                                                 std::optional<std::uint64_t> signed_at) override {
    add("sign_refresh_proof " + token);
    if (key)
      return device_key::sign_refresh_proof(presence_protected, device, token, signed_at.has_value(),
                                            signed_at.value_or(0), [this] { return key; });
    if (presence_protected || !device || !signed_at) return std::nullopt;
    return RefreshProof{*device, "sig-" + token, *signed_at};
  }
  int power_phase() override {
    if (phases.empty()) return phase;
    const int p = phases.front();
    if (phases.size() > 1) phases.pop_front();
    return p;
  }
  void mark_refresh_in_flight() override { add("mark_refresh_in_flight"); }
  void refresh_finished() override { add("refresh_finished"); }
  void set_clock_offset(std::int64_t ms) override { add("set_clock_offset " + std::to_string(ms)); }
  std::string unenroll_message(UnenrollTrigger trigger, const std::optional<std::string>& server_error,
                               std::optional<std::uint64_t> secs, const std::vector<std::string>& secrets) override {
    std::string s = "secrets:";
    for (const auto& x : secrets) s += " " + x;
    add(s);
    return log_unenroll_trigger(trigger == UnenrollTrigger::status_revoked, server_error, secs, secrets);
  }
  PolicySinks& policy() override { return sinks; }

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    journal_.push_back(std::move(s));
  }
  mutable std::mutex mu_;
  std::vector<std::string> journal_;
};

// Answers from a script; each step can advance the fake clock first (a slow request).
class ScriptedClient : public http::Client {
 public:
  struct Step {
    std::int64_t takes_ms = 0;
    base::Result<http::Response> result;
  };
  explicit ScriptedClient(base::FakeClock* clock) : clock_(clock) {}

  void push(long status, std::string body, std::int64_t takes_ms = 0,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    std::lock_guard lock(mu_);
    steps_.push_back(Step{takes_ms, std::move(r)});
  }
  void push_error(std::string text, std::int64_t takes_ms = 0) {
    std::lock_guard lock(mu_);
    steps_.push_back(Step{takes_ms, base::fail(std::move(text))});
  }
  // The answer when the script is empty.
  void set_default(long status, std::string body) {
    std::lock_guard lock(mu_);
    default_status_ = status;
    default_body_ = std::move(body);
  }

  base::Result<http::Response> send(const http::Request& request) override {
    Step step;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      if (steps_.empty()) {
        http::Response r;
        r.status = default_status_;
        r.body = default_body_;
        return r;
      }
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    if (clock_ && step.takes_ms) clock_->advance_ms(step.takes_ms);
    return step.result;
  }

  std::vector<http::Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  base::FakeClock* clock_;
  mutable std::mutex mu_;
  std::deque<Step> steps_ = {};
  std::vector<http::Request> requests_;
  long default_status_ = 503;
  std::string default_body_;
};

// Wraps a real client; every request takes `takes_ms` of fake time.
class SlowClient : public http::Client {
 public:
  SlowClient(http::Client& inner, base::FakeClock& clock) : inner_(inner), clock_(clock) {}
  std::deque<std::int64_t> takes_ms;  // per request; empty: 0
  base::Result<http::Response> send(const http::Request& request) override {
    auto r = inner_.send(request);
    if (!takes_ms.empty()) {
      clock_.advance_ms(takes_ms.front());
      takes_ms.pop_front();
    }
    return r;
  }

 private:
  http::Client& inner_;
  base::FakeClock& clock_;
};

// A network on which the agent's calls give up after `patience_ms` of real time: a request
// that gets no answer in time took its whole time-out (Request::timeout_ms) of fake time,
// as a real time-out would.
class TimingOutClient : public http::Client {
 public:
  TimingOutClient(http::Client& inner, base::FakeClock& clock, long patience_ms)
      : inner_(inner), clock_(clock), patience_ms_(patience_ms) {}
  base::Result<http::Response> send(const http::Request& request) override {
    http::Request impatient = request;
    impatient.timeout_ms = patience_ms_;
    auto r = inner_.send(impatient);
    if (!r) clock_.advance_ms(request.timeout_ms);
    return r;
  }

 private:
  http::Client& inner_;
  base::FakeClock& clock_;
  long patience_ms_;
};

// Advances the fake clock by each sleep and raises the stop signal at the first sleep
// that ends at or after `deadline_ms`.
class DeadlineSleeper : public base::Sleeper {
 public:
  DeadlineSleeper(base::FakeClock& clock, base::StopSignal& stop, std::int64_t deadline_ms)
      : clock_(clock), stop_(stop), deadline_ms_(deadline_ms) {}
  bool sleep_ms(std::int64_t ms, base::StopSignal* stop) override {
    clock_.advance_ms(ms);
    if (clock_.now_ms() >= deadline_ms_) stop_.request_stop();
    return !(stop && stop->stop_requested());
  }

 private:
  base::FakeClock& clock_;
  base::StopSignal& stop_;
  std::int64_t deadline_ms_;
};

// Advances the fake clock by each sleep and raises the stop signal at the limit-th sleep.
class StoppingSleeper : public base::Sleeper {
 public:
  StoppingSleeper(base::FakeClock& clock, base::StopSignal& stop, std::size_t limit)
      : clock_(clock), stop_(stop), limit_(limit) {}
  bool sleep_ms(std::int64_t ms, base::StopSignal* stop) override {
    calls_.push_back(ms);
    clock_.advance_ms(ms);
    if (calls_.size() >= limit_) stop_.request_stop();
    return !(stop && stop->stop_requested());
  }
  const std::vector<std::int64_t>& calls() const { return calls_; }

 private:
  base::FakeClock& clock_;
  base::StopSignal& stop_;
  std::size_t limit_;
  std::vector<std::int64_t> calls_;
};

}  // namespace token::testing
