// The metering proxy, metering with the real meter, under clients that stop reading large
// answers: whatever the clients do, what the proxy holds stays bounded per connection.
// The proxy runs in this process, so its resident set is this process's (read from
// /proc); the host and the clients are Node.js programs of their own.
#include <gtest/gtest.h>

#include "cli/meter/meter.h"
#include "cli/proxy/proxy_fixture_testing.h"

namespace {

namespace fs = std::filesystem;
using proxy::testing::Child;
using proxy::testing::resident_bytes;
using tcp = boost::asio::ip::tcp;

const std::string kStall = proxy::testing::kSource + "/cli/proxy/testdata/stall.js";

// The bound on the growth of the resident set for 20 stalled answers: about 1.2 MiB a
// connection (its buffers, and the meter's copy of what passed before the stall). Without
// a bound per connection each one held 4 MiB and more. The sanitizer build keeps freed
// memory in quarantine, so it gets more room.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kStalledGrowth = 96ull << 20;
#else
constexpr std::uint64_t kStalledGrowth = 24ull << 20;
#endif

class StalledClients : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("meter-stall-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::create_directories(dir_);
    const auto host_leaf = stub_ca_.leaf({"api.test"});
    proxy::testing::write_text(dir_ / "host.pem", host_leaf.cert_pem);
    proxy::testing::write_text(dir_ / "host.key", host_leaf.key_pem);
    proxy::testing::write_text(dir_ / "roots.pem", stub_ca_.cert_pem());
    proxy::testing::write_text(dir_ / "local-ca.pem", local_ca_.cert_pem());
  }
  void TearDown() override {
    proxy::stop_proxy(handle_);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  proxy::testing::TestCa stub_ca_{"Stall Host Root"};
  proxy::testing::TestCa local_ca_{"Stall Local CA"};
  proxy::ProxyHandle handle_;
};

TEST_P(StalledClients, TwentyStalledDownloadsOfAGigabyteKeepTheProxySmall) {
  const bool h2 = GetParam() == "h2";
  Child host({"node", h2 ? proxy::testing::kStubH2 : proxy::testing::kStub, (dir_ / "host.pem").string(),
              (dir_ / "host.key").string()});
  const auto port_line = host.line();
  ASSERT_TRUE(port_line && port_line->starts_with("port "));
  const auto host_port = static_cast<std::uint16_t>(std::stoi(port_line->substr(5)));

  adapter_contract::AgentAdapter adapter;
  adapter.agent = "probe";
  adapter.interceptHosts = {"api.test:443"};
  adapter.pathPrefixes = {"/v1/"};
  proxy::ProxyOptions options;
  options.resolve["api.test:443"] = {tcp::endpoint(boost::asio::ip::address_v4::loopback(), host_port)};
  options.extra_roots = dir_ / "roots.pem";
  auto sender = std::make_shared<meter::RecordSender>([](const pipe_sink::RdlSink&, const base::Json&) {});
  options.new_meter = meter::make_meter_factory(sender);
  const auto leaf = local_ca_.leaf({"api.test"});
  auto started = proxy::start_proxy(adapter, {leaf.cert_pem, leaf.key_pem},
                                    pipe_sink::RdlSink{pipe_sink::RdlSink::Kind::other_path, "unused"}, options);
  ASSERT_TRUE(started) << started.error().message;
  handle_ = std::move(*started);

  const auto before = resident_bytes();
  Child clients({"node", kStall, std::to_string(handle_.port), "api.test", "443", "/v1/bytes?n=1073741824", "20",
                 GetParam(), (dir_ / "local-ca.pem").string()});
  const auto heads = clients.line(120);
  ASSERT_EQ(heads.value_or("(nothing)"), "heads 20");
  // The bytes already on their way settle in the buffers, then nothing moves.
  std::uint64_t most = 0;
  for (int i = 0; i < 20; ++i) {
    ::usleep(100'000);
    most = std::max(most, resident_bytes());
  }
  EXPECT_LT(most, before + kStalledGrowth) << "grew by " << (most - before) / 1024 << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Versions, StalledClients, ::testing::Values("h1", "h2"));

}  // namespace
