// rdl-probe send-once --state <dir> --key <hex> --url <functions base URL> --token <token>
//                     [--device-id <id>] [--org-id <id>] [--floor-only]
// Opens the queue of a state folder with the given queue key, runs one pass of the event
// sender against the base URL's events route (or TARVIK_RDL_EVENTS_URL when that names a
// loopback address) with the given bearer token, writes the queue back and prints what
// the pass did. The pass is the agent's own: it also queues a heartbeat when one is due.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/queue_files.h"
#include "app/pipeline/rdl/services.h"
#include "app/pipeline/rdl/slot.h"
#include "app/pipeline/rdl_sender/sender.h"
#include "core/logging/logging.h"
#include "core/secrets/secret_store.h"
#include "tools/rdl-probe/probe.h"

namespace {

class StderrSink final : public logging::Sink {
 public:
  void write(logging::Level, std::string_view, std::string_view line) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
};

int send_once(const std::vector<std::string>& args) {
  std::optional<std::string> state, key, url, token;
  std::string device_id = "rdl-probe-device", org_id = "rdl-probe-org";
  bool floor_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string> v;
    if (a == "--floor-only") {
      floor_only = true;
      continue;
    }
    v = value();
    if (!v) return rdl_probe::fail(a + " needs a value");
    if (a == "--state") state = v;
    else if (a == "--key") key = v;
    else if (a == "--url") url = v;
    else if (a == "--token") token = v;
    else if (a == "--device-id") device_id = *v;
    else if (a == "--org-id") org_id = *v;
    else return rdl_probe::fail("unknown option " + a);
  }
  if (!state || !key || !url || !token)
    return rdl_probe::fail(
        "usage: send-once --state <dir> --key <hex> --url <base URL> --token <token> [--device-id <id>] "
        "[--org-id <id>] [--floor-only]");
  if (!rdl::decode_queue_key_hex(*key)) return rdl_probe::fail("the key must be 64 hexadecimal characters");

  logging::install(std::make_shared<StderrSink>());
  auto store = std::make_shared<secrets::MemorySecretStore>();
  if (!store->put(rdl::kQueueKeyEntry, *key)) return rdl_probe::fail("the key could not be held");

  rdl::PipelineServices services;
  const std::filesystem::path folder = *state;
  services.state_dir = [folder] { return std::optional<std::filesystem::path>(folder); };
  services.device_id = [device_id] { return std::optional<std::string>(device_id); };
  services.org_id = [org_id] { return std::optional<std::string>(org_id); };
  services.account_salt = [](const std::filesystem::path&) { return std::optional<std::string>(); };
  services.secret_store = store;
  rdl::install_services(std::move(services));

  rdl::RedactionPolicy policy;
  policy.level = floor_only ? 0 : 4;
  rdl::store_redaction_policy(policy);
  rdl::RdlFlags flags;
  flags.rdl_ingest = true;
  for (const char* f : {"otel", "hooks", "cloud_agents", "browser", "transcripts"}) flags.flags[f] = true;
  rdl::apply_policy_flags(flags);
  if (!rdl::producer_open()) {
    logging::uninstall();
    return rdl_probe::fail("the queue of " + *state + " did not open");
  }

  rdl::SenderEnv env;
  const std::string bearer = *token;
  env.access_token = [bearer] { return std::optional<std::string>(bearer); };
  const rdl::PolicyLevels levels{0, 0, 0, 0, static_cast<std::uint8_t>(floor_only ? 0 : 4)};
  env.policy_levels = [levels] { return levels; };
  rdl::EventSender sender(*url, env);
  rdl::PassReport report = sender.run_pass();
  rdl::write_snapshot_now();

  std::size_t left = 0;
  {
    auto lock = rdl::lock_slot();
    if (auto* p = lock.producer()) left = p->events.size();
  }
  logging::uninstall();
  std::printf("endpoint %s\n", sender.endpoint().direct_url.c_str());
  if (sender.endpoint().gateway_url) std::printf("gateway %s\n", sender.endpoint().gateway_url->c_str());
  std::printf("heartbeat %s\n", report.heartbeat_queued ? "queued" : "not due");
  std::printf("answers");
  for (auto kind : report.outcomes) {
    auto name = rdl::flush::outcome_name(kind);
    std::printf(" %.*s", static_cast<int>(name.size()), name.data());
  }
  std::printf("\nsent %llu\nqueued %zu\n", static_cast<unsigned long long>(report.sent), left);
  return 0;
}

}  // namespace

RDL_PROBE_COMMAND("send-once",
                  "--state <dir> --key <hex> --url <base URL> --token <token> [--device-id <id>] [--org-id <id>] "
                  "[--floor-only] (one sender pass over a state folder's queue)",
                  send_once);
