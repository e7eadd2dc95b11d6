#include "app/pipeline/rdl_sender/delivery_service.h"

#include "app/pipeline/ingest/ingest.h"
#include "app/pipeline/rdl/queue_files.h"

namespace rdl {

void DeliveryService::run_legacy_sender(const std::string& functions_url, const services::ThreadEnv& env) {
  ingest::IngestEnv e;
  e.clock = &env.clock;
  e.sleeper = &env.sleeper;
  e.stop = &env.stop;
  e.access_token = hooks_.access_token;
  e.policy_levels = hooks_.policy_levels;
  e.consent = hooks_.consent;
  ingest::run_sender(functions_url, std::move(e));
}

void DeliveryService::run_event_sender(const std::string& functions_url, const services::ThreadEnv& env) {
  SenderEnv e;
  e.clock = &env.clock;
  e.sleeper = &env.sleeper;
  e.stop = &env.stop;
  e.access_token = hooks_.access_token;
  e.policy_levels = hooks_.policy_levels;
  e.capabilities = hooks_.capabilities;
  run_sender(functions_url, std::move(e));
}

void DeliveryService::write_snapshot_now() { rdl::write_snapshot_now(); }

}  // namespace rdl
