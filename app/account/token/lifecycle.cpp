#include "app/account/token/lifecycle.h"

#include <algorithm>
#include <array>
#include <limits>

#include "app/pipeline/gateway/gateway.h"
#include "base/time_text.h"
#include "core/device_key/token_texts.h"
#include "core/logging/logging.h"
#include "core/session_docs/answers.h"

namespace token {
namespace {

constexpr std::array<std::string_view, 4> kPhaseNames = {"awake", "sleep-announced", "dark-wake", "quitting"};

std::int64_t unix_secs_or_zero(const base::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::min()
                                                     : std::numeric_limits<std::int64_t>::max();
  return r;
}

// The outcome of one control-plane call.
struct CallError {
  bool unauthorized = false;
  std::optional<std::string> server_error;  // with unauthorized
  std::string text;                         // otherwise
  bool unanswered = false;                  // the request got no answer (transport failure)
};

CallError failed(std::string text) { return CallError{false, std::nullopt, std::move(text)}; }
CallError unanswered(std::string text) { return CallError{false, std::nullopt, std::move(text), true}; }

// The "error" member of a 401 body when the body is a JSON object and the member a string.
std::optional<std::string> server_error_of(const std::string& body) {
  auto parsed = base::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string* e = base::find_string(*parsed, "error");
  return e ? std::optional<std::string>(*e) : std::nullopt;
}

base::Result<http::Response> post(const CallClient& client, const std::string& url, const base::Json& body) {
  return gateway::request_for_url_text(*client.client, "POST", url).json(body).timeout_ms(client.timeout_ms).send();
}

// Month number 1-12 of a three-letter English month name.
int month_of(std::string_view m) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (kMonths[i] == m) return i + 1;
  return 0;
}

bool digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

bool short_day(std::string_view d) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return std::find(kDays.begin(), kDays.end(), d) != kDays.end();
}

bool long_day(std::string_view d) {
  static constexpr std::array<std::string_view, 7> kDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
  return std::find(kDays.begin(), kDays.end(), d) != kDays.end();
}

// "HH:MM:SS"
bool clock_time(std::string_view t, int& h, int& m, int& s) {
  return t.size() == 8 && t[2] == ':' && t[5] == ':' && digits(t.substr(0, 2), h) && digits(t.substr(3, 2), m) &&
         digits(t.substr(6, 2), s) && h < 24 && m < 60 && s < 61;
}

std::optional<std::int64_t> civil_secs(int year, int month, int day, int h, int m, int s) {
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > max_day || year < 1970) return std::nullopt;
  const std::int64_t days = usage::days_from_civil(year, month, day);
  return days * 86'400 + h * 3'600 + m * 60 + std::min(s, 59);
}

}  // namespace

base::Result<CallClient> new_http_client(long timeout_secs) {
  if (timeout_secs <= 0) return base::fail("the request time-out must be positive");
  return CallClient{&http::default_client(), timeout_secs * 1000};
}

void PendingPairCell::hold(std::string refresh_token, std::string access_token) {
  std::lock_guard lock(mu_);
  pair_.emplace(std::move(refresh_token), std::move(access_token));
}

bool PendingPairCell::holding() const {
  std::lock_guard lock(mu_);
  return pair_.has_value();
}

bool PendingPairCell::try_persist(const std::function<bool(const std::string&, const std::string&)>& store) {
  std::lock_guard lock(mu_);
  if (!pair_) return true;
  const auto copy = *pair_;
  if (!store(copy.first, copy.second)) return false;
  pair_.reset();
  return true;
}

std::optional<std::int64_t> parse_http_date(std::string_view v) {
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7e))) return std::nullopt;
  }
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (v.size() == 29 && v[3] == ',' && v[4] == ' ' && v[7] == ' ' && v[11] == ' ' && v[16] == ' ' &&
      v[25] == ' ' && v.substr(26) == "GMT" && short_day(v.substr(0, 3))) {
    if (!digits(v.substr(5, 2), day) || !digits(v.substr(12, 4), year) || !clock_time(v.substr(17, 8), h, m, s))
      return std::nullopt;
    return civil_secs(year, month_of(v.substr(8, 3)), day, h, m, s);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (auto comma = v.find(", "); comma != std::string_view::npos && long_day(v.substr(0, comma))) {
    std::string_view rest = v.substr(comma + 2);
    if (rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' || rest[18] != ' ' ||
        rest.substr(19) != "GMT")
      return std::nullopt;
    if (!digits(rest.substr(0, 2), day) || !digits(rest.substr(7, 2), year) || !clock_time(rest.substr(10, 8), h, m, s))
      return std::nullopt;
    year += year < 70 ? 2000 : 1900;
    return civil_secs(year, month_of(rest.substr(3, 3)), day, h, m, s);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (v.size() == 24 && v[3] == ' ' && v[7] == ' ' && v[10] == ' ' && v[19] == ' ' && short_day(v.substr(0, 3))) {
    std::string_view d = v.substr(8, 2);
    if (d[0] == ' ') d.remove_prefix(1);
    if (!digits(d, day) || !digits(v.substr(20, 4), year) || !clock_time(v.substr(11, 8), h, m, s))
      return std::nullopt;
    return civil_secs(year, month_of(v.substr(4, 3)), day, h, m, s);
  }
  return std::nullopt;
}

std::string enrollment_endpoint(std::string_view functions_url) {
  while (!functions_url.empty() && functions_url.back() == '/') functions_url.remove_suffix(1);
  return std::string(functions_url) + "/desktop-enrollment";
}

std::string status_text(std::string_view prefix, long status) {
  const std::string_view reason = http::reason_phrase(status);
  return std::string(prefix) + " " + std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

namespace {

class Lifecycle {
 public:
  Lifecycle(const std::string& functions_url, LifecycleServices& services, const LifecycleEnv& env,
            PendingPairCell& pending)
      : url_(enrollment_endpoint(functions_url)), services_(services), env_(env), pending_(pending) {}

  void run() {
    auto token = services_.refresh_token();
    if (!token) return;
    current_refresh_ = std::move(*token);
    logging::info(kLogTarget, "token: lifecycle started (pid " + std::to_string(env_.pid) + ")");
    for (;;) {
      if (!persist_pending()) return;
      const std::int64_t now = unix_secs_or_zero(env_.clock);
      const Step step = now < sat_sub(access_expiry_, kRefreshMarginSecs) ? poll_status(now) : refresh(now);
      if (step == Step::end) return;
      if (step == Step::sleep && !sleep_ms(kPeriodMs)) return;
    }
  }

 private:
  enum class Step { sleep, again, end };

  bool sleep_ms(std::int64_t ms) {
    env_.sleeper.sleep_ms(ms, env_.stop);
    return !(env_.stop && env_.stop->stop_requested());
  }

  base::Result<CallClient> client(long secs) {
    return env_.make_client ? env_.make_client(secs) : new_http_client(secs);
  }

  // Step 1: a held pair is written before anything else happens. False when stopped.
  bool persist_pending() {
    auto store = [this](const std::string& r, const std::string& a) { return services_.store_rotated_pair(r, a); };
    while (pending_.holding()) {
      if (pending_.try_persist(store)) {
        logging::info(kLogTarget, "token: rotated pair persisted on retry");
        break;
      }
      logging::warn(kLogTarget, "token: rotation write still failing; holding (no new refresh)");
      if (!sleep_ms(kPeriodMs)) return false;
    }
    return true;
  }

  std::optional<std::uint64_t> secs_since_failed(std::int64_t now) const {
    if (!last_failed_) return std::nullopt;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, sat_sub(now, *last_failed_)));
  }

  Step refresh(std::int64_t loop_top) {
    const int phase = services_.power_phase();
    if (phase != 0) {
      const std::string_view name = phase > 0 && phase < 4 ? kPhaseNames[phase] : std::string_view("unknown");
      logging::info(kLogTarget, "token: refresh gate phase=" + std::string(name) + " allowed=false (held)");
      return Step::sleep;
    }
    logging::info(kLogTarget, "token: refresh started");
    services_.mark_refresh_in_flight();
    const std::int64_t started_ms = env_.clock.now_ms();

    const bool presence = services_.presence_protected();
    const std::optional<std::string> device_id = services_.device_id();
    const std::int64_t now_ms = env_.clock.now_ms();
    const std::optional<std::uint64_t> signed_at =
        now_ms < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(now_ms / 1000));
    const std::optional<RefreshProof> proof =
        services_.sign_refresh_proof(presence, device_id, current_refresh_, signed_at);
    logging::info(kLogTarget, std::string("token: refresh proof signed=") + (proof ? "true" : "false"));

    base::Result<RefreshResponse> outcome = base::fail("");
    CallError error;
    if (auto c = client(kRefreshTimeoutSecs); !c) {
      error = failed(c.error().message);
    } else if (auto resp = post(*c, url_, build_refresh_body(current_refresh_, presence, proof)); !resp) {
      error = unanswered(resp.error().message);
    } else if (resp->status == 401) {
      error = CallError{true, server_error_of(resp->body), {}};
    } else if (resp->status >= 200 && resp->status < 300) {
      if (resp->has_header("date"))
        if (auto secs = parse_http_date(resp->header("date"))) services_.set_clock_offset(*secs * 1000);
      outcome = deserialize_refresh_response(resp->body);
      if (!outcome) error = failed(outcome.error().message);
    } else {
      error = failed(status_text("refresh status", resp->status));
    }

    if (outcome) return refresh_ok(loop_top, *outcome);

    services_.refresh_finished();
    if (error.unauthorized) {
      const std::string access = services_.access_token().value_or("");
      const std::int64_t now = unix_secs_or_zero(env_.clock);
      const std::string message = services_.unenroll_message(UnenrollTrigger::refresh_401, error.server_error,
                                                             secs_since_failed(now), {current_refresh_, access});
      unenroll(message, services_.policy());
      return Step::end;
    }

    const std::int64_t elapsed_ms = std::max<std::int64_t>(0, sat_sub(env_.clock.now_ms(), started_ms));
    const auto wait = next_wait_slice(std::chrono::milliseconds(elapsed_ms), retried_);
    last_failed_ = loop_top;
    if (!wait) {
      if (!error.unanswered) {
        logging::warn(kLogTarget, "token: refresh failed (" + error.text + "); keeping last state, retrying in " +
                                      std::to_string(kPeriodMs / 1000) + " s");
        return Step::sleep;
      }
      // No answer: the control plane may still rotate on this request; the next attempt
      // starts within 30 s of this one, inside the grace window of such a rotation.
      const std::int64_t retry_ms = std::max<std::int64_t>(0, kUnansweredRetryMs - elapsed_ms);
      logging::warn(kLogTarget, "token: refresh failed (" + error.text + "); keeping last state, retrying in " +
                                    std::to_string(retry_ms / 1000) + " s");
      if (retry_ms > 0 && !sleep_ms(retry_ms)) return Step::end;
      if (env_.stop && env_.stop->stop_requested()) return Step::end;
      return Step::again;
    }
    const auto wait_secs = std::chrono::duration_cast<std::chrono::seconds>(*wait).count();
    logging::warn(kLogTarget, "token: refresh failed after " + std::to_string(elapsed_ms) + " ms (" + error.text +
                                  "); retrying the same token in " + std::to_string(wait_secs) +
                                  " s, inside the server's replay grace window");
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    if (wait_ms > 0 && !sleep_ms(wait_ms)) return Step::end;
    if (env_.stop && env_.stop->stop_requested()) return Step::end;
    retried_ = true;
    return Step::again;
  }

  Step refresh_ok(std::int64_t loop_top, const RefreshResponse& answer) {
    if (!services_.store_rotated_pair(answer.refresh_token, answer.access_token)) {
      logging::error(kLogTarget, "token: keychain rotation write failed; retrying before the next refresh");
      pending_.hold(answer.refresh_token, answer.access_token);
    }
    services_.refresh_finished();
    current_refresh_ = answer.refresh_token;
    logging::info(kLogTarget,
                  "token: refresh ok (rotated, access valid " + std::to_string(answer.expires_in) + "s)");
    apply_policy_answer(policy_answer_from(answer), services_.policy());
    access_expiry_ = sat_add(loop_top, answer.expires_in);
    last_failed_.reset();
    retried_ = false;
    return Step::sleep;
  }

  Step poll_status(std::int64_t /*loop_top*/) {
    const std::optional<std::string> access = services_.access_token();
    if (!access) return Step::sleep;
    base::Json body = base::Json::object();
    body["access_token"] = *access;
    body["action"] = "status";

    base::Result<StatusResponse> outcome = base::fail("");
    if (auto c = client(kStatusTimeoutSecs); !c) {
      outcome = base::fail(c.error().message);
    } else if (auto resp = post(*c, url_, body); !resp) {
      outcome = base::fail(resp.error().message);
    } else if (resp->status >= 200 && resp->status < 300) {
      outcome = deserialize_status_response(resp->body);
    } else {
      outcome = base::fail(status_text("status", resp->status));
    }
    if (!outcome) {
      logging::warn(kLogTarget, "token: status poll failed (" + outcome.error().message + ")");
      return Step::sleep;
    }
    if (outcome->revoked) {
      const std::int64_t now = unix_secs_or_zero(env_.clock);
      const std::string message = services_.unenroll_message(UnenrollTrigger::status_revoked, std::nullopt,
                                                             secs_since_failed(now), {current_refresh_, *access});
      unenroll(message, services_.policy());
      return Step::end;
    }
    apply_policy_answer(policy_answer_from(*outcome), services_.policy());
    return Step::sleep;
  }

  const std::string url_;
  LifecycleServices& services_;
  const LifecycleEnv& env_;
  PendingPairCell& pending_;
  std::string current_refresh_;
  std::int64_t access_expiry_ = 0;
  std::optional<std::int64_t> last_failed_;
  bool retried_ = false;
};

}  // namespace

void run_lifecycle(const std::string& functions_url, LifecycleServices& services, const LifecycleEnv& env,
                   PendingPairCell& pending) {
  Lifecycle(functions_url, services, env, pending).run();
}

}  // namespace token
