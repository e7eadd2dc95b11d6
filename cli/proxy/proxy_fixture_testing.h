// The fixture of the proxy's end-to-end tests: a stub root and a local CA, the leaves of
// the Node.js stubs of testdata/, a proxy intercepting api.test:443 and down.test:443
// with a recording meter, and curl through it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "cli/proxy/proxy.h"
#include "cli/proxy/proxy_testing.h"

namespace proxy::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline const std::string kSource = TARVIK_TEST_SOURCE_DIR;
inline const std::string kStub = kSource + "/cli/proxy/testdata/stub.js";
inline const std::string kStubH2 = kSource + "/cli/proxy/testdata/stub_h2.js";

inline std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7) % 251);
  return out;
}

// Records what the forwarding tells a meter.
class RecordingMeter : public RequestMeter {
 public:
  void observe_head(unsigned status, const capture_shape::HeaderList&) override { add("head " + std::to_string(status)); }
  void feed(std::string_view bytes) override {
    std::lock_guard lock(mu);
    body.append(bytes);
    ++frames;
  }
  void end() override { add("end"); }
  void failed() override { add("failed"); }
  void discarded() override { add("discarded"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return events;
  }
  std::string body_bytes() {
    std::lock_guard lock(mu);
    return body;
  }
  std::mutex mu;
  std::vector<std::string> events;
  std::string body;
  int frames = 0;

 private:
  void add(std::string e) {
    std::lock_guard lock(mu);
    // A frame before the head or after the end would show up out of order here.
    if (!body.empty() && e == "end") events.push_back("data");
    events.push_back(std::move(e));
  }
};

// This process's resident set (VmRSS), in bytes.
inline std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

struct Stub {
  std::unique_ptr<Child> child;
  std::uint16_t port = 0;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("proxy-e2e-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    testing::write_text(dir_ / "roots.pem", stub_ca_.cert_pem());
    testing::write_text(dir_ / "local-ca.pem", local_ca_.cert_pem());
    const auto good = stub_ca_.leaf({"api.test", "IP:127.0.0.1"});
    write_pair("good", good);
    write_pair("self", testing::self_signed("api.test"));
    write_pair("other", stub_ca_.leaf({"other.test"}));
  }
  void TearDown() override {
    stop_proxy(handle_);
    std::filesystem::remove_all(dir_);
  }

  void write_pair(const std::string& name, const testing::KeyPair& pair) {
    testing::write_text(dir_ / (name + ".pem"), pair.cert_pem);
    testing::write_text(dir_ / (name + ".key"), pair.key_pem);
  }

  Stub start_stub(const std::string& cert = "good", std::vector<std::string> extra = {},
                  const std::string& script = kStub) {
    std::vector<std::string> argv = {"node", script, (dir_ / (cert + ".pem")).string(), (dir_ / (cert + ".key")).string()};
    for (auto& e : extra) argv.push_back(e);
    Stub stub;
    stub.child = std::make_unique<Child>(argv);
    auto line = stub.child->line();
    EXPECT_TRUE(line && line->starts_with("port ")) << line.value_or("(nothing)");
    if (line && line->starts_with("port ")) stub.port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    return stub;
  }

  // Starts the proxy intercepting api.test:443 (to `stub_port`) and down.test:443 (to a
  // closed port).
  void start(std::uint16_t stub_port) {
    adapter_contract::AgentAdapter adapter;
    adapter.agent = "probe";
    adapter.interceptHosts = {"api.test:443", "down.test:443"};
    adapter.pathPrefixes = {"/v1/"};
    ProxyOptions options;
    options.resolve["api.test:443"] = {tcp::endpoint(asio::ip::address_v4::loopback(), stub_port)};
    options.resolve["down.test:443"] = {tcp::endpoint(asio::ip::address_v4::loopback(), 1)};
    options.extra_roots = dir_ / "roots.pem";
    options.head_time = head_time_;
    options.new_meter = [this](const MeterRequest&) {
      auto meter = std::make_shared<RecordingMeter>();
      std::lock_guard lock(meters_mu_);
      meters_.push_back(meter);
      return meter;
    };
    const auto leaf = local_ca_.leaf({"api.test", "down.test"});
    auto handle = start_proxy(adapter, {leaf.cert_pem, leaf.key_pem},
                              pipe_sink::RdlSink{pipe_sink::RdlSink::Kind::other_path, "unused"}, std::move(options));
    ASSERT_TRUE(handle) << handle.error().message;
    handle_ = std::move(*handle);
  }

  std::vector<std::string> curl(std::vector<std::string> args, int* code = nullptr) {
    std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "", "--proxy",
                                     "http://127.0.0.1:" + std::to_string(handle_.port), "--cacert",
                                     (dir_ / "local-ca.pem").string()};
    for (auto& a : args) argv.push_back(a);
    std::string out = testing::run_output(argv, code);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
      auto nl = out.find('\n', start);
      lines.push_back(out.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }

  std::shared_ptr<RecordingMeter> meter(std::size_t i) {
    std::lock_guard lock(meters_mu_);
    return i < meters_.size() ? meters_[i] : nullptr;
  }

  // Lines of the stub that begin with `prefix`, read until "marker" lines stop coming.
  static std::vector<std::string> lines_until_quiet(Stub& stub, int seconds = 1) {
    std::vector<std::string> out;
    while (auto l = stub.child->line(seconds)) out.push_back(*l);
    return out;
  }

  std::filesystem::path dir_;
  TestCa stub_ca_{"Stub Root"};
  TestCa local_ca_{"Local CA"};
  ProxyHandle handle_;
  std::chrono::steady_clock::duration head_time_ = std::chrono::seconds(30);
  std::mutex meters_mu_;
  std::vector<std::shared_ptr<RecordingMeter>> meters_;
};


}  // namespace proxy::testing
