// The capture proxy in this process keeps no descriptor past its connection: after each
// case of misuse from the agent's side (clients that leave early, send what is no CONNECT
// or no TLS, stop mid-request, or target a host it cannot use) this process holds no more
// open descriptors than before it. The host is the Node.js upstream of testdata/.
#include <dirent.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "cli/capture/capture_proxy.h"
#include "cli/proxy/connect.h"
#include "cli/proxy/proxy_testing.h"

namespace capture {
namespace {

using proxy::testing::Child;
using proxy::testing::RawClient;
namespace fs = std::filesystem;

const std::string kUpstream = std::string(TARVIK_TEST_SOURCE_DIR) + "/cli/capture/testdata/upstream.js";

// This process's open descriptors and what each is open on, but the listing's own.
std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> out;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == ::dirfd(d)) continue;
    char target[256];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target);
    out[fd] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
  }
  ::closedir(d);
  return out;
}

std::string described(const std::map<int, std::string>& fds) {
  std::string out;
  for (const auto& [fd, target] : fds) out += std::to_string(fd) + " " + target + "; ";
  return out;
}

class CaptureDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("capture-fds-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    proxy::testing::write_text(dir_ / "roots.pem", root_.cert_pem());
    write_pair("good", root_.leaf({"localhost", "IP:127.0.0.1"}));
    write_pair("self", proxy::testing::self_signed("localhost"));
    ::setenv("SSL_CERT_FILE", (dir_ / "roots.pem").c_str(), 1);
  }
  void TearDown() override {
    proxy_.reset();
    ::unsetenv("SSL_CERT_FILE");
    fs::remove_all(dir_);
  }
  void write_pair(const std::string& name, const proxy::testing::KeyPair& pair) {
    proxy::testing::write_text(dir_ / (name + ".pem"), pair.cert_pem);
    proxy::testing::write_text(dir_ / (name + ".key"), pair.key_pem);
  }
  // The upstream in `mode` with certificate `cert`, its port.
  std::uint16_t upstream(const std::string& mode, const std::string& cert) {
    upstreams_.push_back(std::make_unique<Child>(std::vector<std::string>{
        "node", kUpstream, (dir_ / (cert + ".pem")).string(), (dir_ / (cert + ".key")).string(), mode, "127.0.0.1"}));
    auto line = upstreams_.back()->line();
    EXPECT_TRUE(line && line->starts_with("port ")) << line.value_or("(nothing)");
    return line && line->starts_with("port ") ? static_cast<std::uint16_t>(std::stoi(line->substr(5))) : 0;
  }
  void start() {
    auto started = start_capture_proxy({});
    ASSERT_TRUE(started) << started.error().message;
    proxy_.emplace(std::move(*started));
    proxy::testing::write_text(dir_ / "capture-ca.pem", proxy_->state->ca.cert_pem);
  }
  std::uint16_t port() const { return proxy_->port; }
  void curl(const std::string& url, bool trust = true) {
    std::vector<std::string> argv = {"curl", "-sS", "-o", "/dev/null", "--max-time", "20", "--proxy",
                                     "http://127.0.0.1:" + std::to_string(port())};
    if (trust) argv.insert(argv.end(), {"--cacert", (dir_ / "capture-ca.pem").string()});
    argv.push_back(url);
    int code = 0;
    (void)proxy::testing::run_output(argv, &code);
  }
  // A TLS client through the proxy to `target`, which it leaves after `then` without a
  // close_notify.
  void tunnel(std::uint16_t target, const std::function<void(SSL*)>& then) {
    RawClient raw("127.0.0.1", port());
    const std::string host = "127.0.0.1:" + std::to_string(target);
    raw.send("CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ASSERT_EQ(raw.read_exactly(proxy::kResponse200.size()), proxy::kResponse200);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, (dir_ / "capture-ca.pem").c_str(), nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, raw.fd());
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9);
    EXPECT_EQ(SSL_connect(ssl), 1);
    then(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }

  fs::path dir_;
  proxy::testing::TestCa root_{"Capture Descriptors Root"};
  std::vector<std::unique_ptr<Child>> upstreams_;
  std::optional<CaptureProxy> proxy_;
};

TEST_F(CaptureDescriptors, NoDescriptorOutlivesItsConnection) {
  const std::uint16_t h1 = upstream("h1", "good");
  const std::uint16_t h2 = upstream("h2", "good");
  const std::uint16_t untrusted = upstream("h1", "self");
  start();
  const auto connect_to = [&](std::uint16_t target) {
    return "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  };
  const auto request = [](SSL* ssl, std::string_view bytes) {
    SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
  };
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      // A client that sends nothing more ends its side and waits for the proxy's end, so
      // that the proxy has taken the connection before the count.
      {"connects and ends its side",
       [&] {
         RawClient c("127.0.0.1", port());
         c.shutdown_send();
         (void)c.read_to_end();
       }},
      {"half a CONNECT head, then ends its side",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send("CONNECT 127.0.0.1:");
         c.shutdown_send();
         (void)c.read_to_end();
       }},
      {"a head that is no CONNECT",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
         (void)c.read_to_end();
       }},
      {"a head past its bound",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send(std::string(16385, 'a'));
         (void)c.read_to_end();
       }},
      {"answered, then leaves before its ClientHello",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send(connect_to(h1));
         (void)c.read_exactly(proxy::kResponse200.size());
       }},
      {"answered, then ends its side",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send(connect_to(h1));
         (void)c.read_exactly(proxy::kResponse200.size());
         c.shutdown_send();
         (void)c.read_to_end();
       }},
      {"answered, then bytes that are no TLS",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send(connect_to(h1));
         (void)c.read_exactly(proxy::kResponse200.size());
         c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
         (void)c.read_to_end();
       }},
      {"half a ClientHello, then ends its side",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send(connect_to(h1));
         (void)c.read_exactly(proxy::kResponse200.size());
         c.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
         c.shutdown_send();
         (void)c.read_to_end();
       }},
      {"half a ClientHello, then leaves",
       [&] {
         RawClient c("127.0.0.1", port());
         c.send(connect_to(h1));
         (void)c.read_exactly(proxy::kResponse200.size());
         c.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
       }},
      {"TLS made, then leaves without a request", [&] { tunnel(h1, [](SSL*) {}); }},
      {"a request, then leaves before the answer",
       [&] { tunnel(h1, [&](SSL* s) { request(s, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }); }},
      {"half a body, then leaves",
       [&] {
         tunnel(h1, [&](SSL* s) {
           request(s, "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n0123456789");
         });
       }},
      {"two answered requests, then leaves",
       [&] {
         tunnel(h1, [&](SSL* s) {
           for (int i = 0; i < 2; ++i) {
             request(s, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
             char buf[4096];
             (void)SSL_read(s, buf, sizeof buf);
           }
         });
       }},
      {"over HTTP/2 to an HTTP/2 host", [&] { curl("https://127.0.0.1:" + std::to_string(h2) + "/hello"); }},
      {"a host whose certificate does not verify",
       [&] { curl("https://127.0.0.1:" + std::to_string(untrusted) + "/"); }},
      {"a host where nothing listens", [&] { curl("https://127.0.0.1:1/"); }},
      {"a client that does not trust the capture root",
       [&] { curl("https://127.0.0.1:" + std::to_string(h1) + "/", false); }},
  };
  // A first pass makes what the proxy makes once for its run (each worker's event loop
  // descriptors, made at its first socket); the second counts.
  for (const Case& c : cases) c.run();
  for (const Case& c : cases) {
    const std::size_t before = open_descriptors().size();
    const auto held = open_descriptors();
    c.run();
    // The proxy sees a client's end at once; the deadline is its 30 s for an upstream that
    // does not answer, which none of these cases waits on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open_descriptors().size() > before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = open_descriptors();
    // Fewer is one of the case before still closing when the count was taken.
    EXPECT_LE(now.size(), before) << c.what << ": before " << described(held) << "after " << described(now);
  }
}

}  // namespace
}  // namespace capture
