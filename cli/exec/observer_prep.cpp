// The program's ObserverPrep: the local CA under the CLI home, one leaf for the adapter's
// intercepted hosts, the bundle for agents that take SSL_CERT_FILE, and the metering
// proxy whose records go out through one sender thread.
#include <set>

#include "cli/cert/cert.h"
#include "cli/exec/observe.h"
#include "cli/meter/meter.h"
#include "cli/proxy/proxy.h"

namespace exec {
namespace {

// How long the record sender may still write once the proxy has stopped.
constexpr std::int64_t kSenderDrainMs = 2000;

class RunningProxy final : public ObservedProxy {
 public:
  RunningProxy(proxy::ProxyHandle handle, std::shared_ptr<meter::RecordSender> sender)
      : handle_(std::move(handle)), sender_(std::move(sender)) {}
  ~RunningProxy() override { stop(); }
  std::uint16_t port() const override { return handle_.port; }
  void stop() override {
    proxy::stop_proxy(handle_);
    if (sender_) sender_->stop(kSenderDrainMs);
  }

 private:
  proxy::ProxyHandle handle_;
  std::shared_ptr<meter::RecordSender> sender_;
};

class CaObserverPrep final : public ObserverPrep {
 public:
  base::Result<std::filesystem::path> load_or_create_ca(const std::filesystem::path& ca_dir) override {
    auto ca = cert::load_or_create_ca(ca_dir);
    if (!ca) return std::unexpected(ca.error());
    ca_ = *ca;
    return ca_->cert_path;
  }

  base::Status issue_leaf_certificate(const adapter_contract::AgentAdapter& adapter) override {
    if (!ca_) return base::fail("no CA was loaded");
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    for (const std::string& entry : adapter.interceptHosts) {
      auto split = adapter_contract::split_host_port(entry);
      std::string host = split ? std::string(split->first) : entry;
      if (seen.insert(host).second) hosts.push_back(std::move(host));
    }
    auto leaf = cert::issue_leaf_certificate(*ca_, hosts);
    if (!leaf) return std::unexpected(leaf.error());
    leaf_ = std::move(*leaf);
    return {};
  }

  base::Result<std::filesystem::path> write_ca_bundle() override {
    if (!ca_) return base::fail("no CA was loaded");
    return cert::write_ca_bundle(*ca_);
  }

  base::Result<std::unique_ptr<ObservedProxy>> start_proxy(const adapter_contract::AgentAdapter& adapter,
                                                           std::shared_ptr<const pipe_sink::RdlSink> sink) override {
    if (!leaf_) return base::fail("no leaf certificate was issued");
    std::shared_ptr<meter::RecordSender> sender;
    proxy::ProxyOptions options;
    if (sink) {
      sender = std::make_shared<meter::RecordSender>();
      options.new_meter = meter::make_meter_factory(sender);
    }
    auto handle = proxy::start_proxy(adapter, proxy::LeafCertificate{leaf_->cert_pem, leaf_->key_pem},
                                     sink ? std::optional<pipe_sink::RdlSink>(*sink) : std::nullopt,
                                     std::move(options));
    if (!handle) {
      if (sender) sender->stop(0);
      return std::unexpected(handle.error());
    }
    return std::make_unique<RunningProxy>(std::move(*handle), std::move(sender));
  }

 private:
  std::optional<cert::LocalCa> ca_;
  std::optional<cert::LeafCertificate> leaf_;
};

}  // namespace

std::unique_ptr<ObserverPrep> make_observer_prep() { return std::make_unique<CaObserverPrep>(); }

}  // namespace exec
