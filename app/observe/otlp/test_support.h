// Test doubles of the receiver's neighbours (a fake session, event pipeline, state folder,
// accounts and peer checks on a fake clock) and a small blocking HTTP client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/observe/otlp/shared.h"
#include "base/clock.h"
#include "platform/unique_fd.h"

namespace otlp::testing {

class FakeNeighbours {
 public:
  FakeNeighbours() {
    char tmpl[] = "/tmp/otlp-test-XXXXXX";
    root = ::mkdtemp(tmpl);
    state = root / "state";
    std::filesystem::create_directories(state);
    peer.uid = static_cast<std::uint32_t>(::geteuid());
  }
  ~FakeNeighbours() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // The ports; every answer is read under the lock when asked.
  std::shared_ptr<const Ports> ports() {
    auto p = std::make_shared<Ports>();
    p->is_enrolled = [this] { return enrolled.load(); };
    p->otlp_port = [this] {
      const int v = port.load();
      return std::pair<bool, std::uint16_t>(v >= 1024, static_cast<std::uint16_t>(v < 0 ? 0 : v));
    };
    p->device_id = [this] {
      std::lock_guard l(mu);
      return device_id;
    };
    p->source_enabled = [this](std::string_view source) {
      std::lock_guard l(mu);
      sources_asked.emplace_back(source);
      return source_on;
    };
    p->policy_admits_event = [this](const rdl::RdlEvent&) { return admit.load(); };
    p->emit = [this](rdl::RdlEvent ev) {
      std::lock_guard l(mu);
      emitted.push_back(std::move(ev));
    };
    p->report_collector_error = [this](std::string_view code, std::string_view detail) {
      std::lock_guard l(mu);
      reports.emplace_back(std::string(code), std::string(detail));
    };
    p->count_collector_anomaly = [this](std::string_view name, std::uint64_t n) {
      std::lock_guard l(mu);
      anomalies.emplace_back(std::string(name), n);
    };
    p->state_dir = [this] {
      std::lock_guard l(mu);
      return state_known ? std::optional<std::filesystem::path>(state) : std::nullopt;
    };
    p->device_salt = [] { return std::string(64, 'a'); };
    p->load_ai_accounts = [this] {
      std::lock_guard l(mu);
      ++account_loads;
      return std::optional<std::vector<AccountRow>>(accounts);
    };
    p->peer_identity = [this](std::uint32_t, std::uint16_t, std::uint16_t) {
      std::lock_guard l(mu);
      ++peer_lookups;
      return peer;
    };
    p->peer_uid = [this](std::uint32_t, std::uint16_t client_port, std::uint16_t) {
      std::lock_guard l(mu);
      return other_user_ports.contains(client_port) ? std::optional<std::uint32_t>(kOtherUid) : peer.uid;
    };
    p->peer_is_tool_build = [this](const PeerIdentity&, std::string_view) { return verified.load(); };
    p->own_uid = static_cast<std::uint32_t>(::geteuid());
    p->clock = &clock;
    p->io_timeout_ms = io_timeout_ms;
    return p;
  }

  std::vector<rdl::RdlEvent> events() {
    std::lock_guard l(mu);
    return emitted;
  }
  std::vector<std::pair<std::string, std::string>> reported() {
    std::lock_guard l(mu);
    return reports;
  }

  base::FakeClock clock{1'735'787'045'000, 5'000'000};
  std::filesystem::path root, state;
  std::mutex mu;
  std::atomic<bool> enrolled{true};
  std::atomic<int> port{40'000};
  std::atomic<bool> admit{true};
  std::atomic<bool> verified{false};
  bool source_on = true;
  bool state_known = true;
  std::optional<std::string> device_id = std::string("dev-1");
  std::vector<AccountRow> accounts;
  int account_loads = 0;
  PeerIdentity peer;
  int peer_lookups = 0;
  // Client ports of connections that another user holds.
  static constexpr std::uint32_t kOtherUid = 65534;
  std::set<std::uint16_t> other_user_ports;
  int io_timeout_ms = 2000;
  std::vector<std::string> sources_asked;
  std::vector<rdl::RdlEvent> emitted;
  std::vector<std::pair<std::string, std::string>> reports;
  std::vector<std::pair<std::string, std::uint64_t>> anomalies;
};

// Waits (real time, at most `ms`) until `pred` holds.
template <class P>
bool wait_until(P pred, int ms = 10'000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline platform::UniqueFd connect_to(std::uint16_t port, std::uint32_t address = INADDR_LOOPBACK) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return platform::UniqueFd();
  return fd;
}

// Everything the server sends until it closes (at most `ms` of waiting).
inline std::string read_to_end(int fd, int ms = 10'000) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return out;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One answer (head and Content-Length body), or what came until the server closed.
inline std::string read_answer(int fd, int ms = 10'000) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (const auto head_end = out.find("\r\n\r\n"); head_end != std::string::npos) {
      const auto at = out.find("\r\nContent-Length: ");
      if (at != std::string::npos && at < head_end) {
        const std::size_t length = std::stoul(out.substr(at + 18));
        if (out.size() >= head_end + 4 + length) return out;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return out;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// One request over a fresh connection; its answer.
inline std::string exchange(std::uint16_t port, std::string_view request, std::uint32_t address = INADDR_LOOPBACK) {
  auto fd = connect_to(port, address);
  if (!fd) return "connect failed";
  send_all(fd.get(), request);
  return read_answer(fd.get());
}

inline std::string post(std::uint16_t port, std::string_view path, std::string_view content_type,
                        std::string_view body, std::string_view extra_headers = "") {
  std::string r = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: " + std::string(content_type) + "\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n";
  r += body;
  return r;
}

// A Claude Code api_request log record as OTLP JSON.
inline std::string api_request_json(std::string_view request_id, std::string_view email = "",
                                    std::int64_t input_tokens = 10) {
  std::string attrs = R"({"key":"model","value":{"stringValue":"claude-sonnet-4"}},)"
                      R"({"key":"request_id","value":{"stringValue":")" +
                      std::string(request_id) + R"("}},{"key":"input_tokens","value":{"intValue":")" +
                      std::to_string(input_tokens) + R"("}},{"key":"output_tokens","value":{"intValue":7}})";
  if (!email.empty()) attrs += R"(,{"key":"user.email","value":{"stringValue":")" + std::string(email) + R"("}})";
  return R"({"resourceLogs":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"claude-code"}}]},)"
         R"("scopeLogs":[{"logRecords":[{"timeUnixNano":"1735787045000000000",)"
         R"("body":{"stringValue":"claude_code.api_request"},"attributes":[)" +
         attrs + "]}]}]}]}";
}

}  // namespace otlp::testing
