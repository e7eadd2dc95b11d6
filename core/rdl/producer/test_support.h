// Helpers for the producer's tests: a deterministic random source, gates that pass or
// drop, and small event and producer builders.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/rdl/envelope.h"
#include "core/rdl/producer/producer.h"

namespace rdl::producer::fixture {

// Bytes 1, 2, 3, ... across calls: every id differs, every run is the same.
inline ids::RandomFill counting_random() {
  auto counter = std::make_shared<std::uint8_t>(0);
  return [counter](std::span<std::uint8_t> out) {
    for (auto& b : out) b = ++*counter;
  };
}

inline GateResult pass_gate(RdlEvent event, const RedactionPolicy&, const AccountClassifier*, const PathSalt&) {
  return event;
}

inline RdlFlags all_on() {
  RdlFlags f;
  f.rdl_ingest = true;
  for (const char* k : {"otel", "hooks", "cloud_agents", "browser", "transcripts"}) f.flags[k] = true;
  return f;
}

inline Producer fresh(std::uint64_t max_bytes = kMaxBytes, GateFn gate = pass_gate) {
  Producer p = new_producer(Identity{"org-1", "dev-1"}, Snapshot{}, Bounds{max_bytes, kMaxAgeMs}, counting_random());
  p.gate = gate;
  p.flags = all_on();
  return p;
}

inline RdlEvent event(std::string type, std::string collector = "otel.claude_code", std::int64_t at = 1'700'000'000'000) {
  return envelope::new_event(type, collector, Surface::cli, at);
}

// An event whose envelope text is padded by an `error.type` attribute of `pad` bytes of
// plain words (which the gate keeps as they are).
inline RdlEvent padded(std::string type, std::size_t pad, std::string collector = "otel.claude_code") {
  RdlEvent ev = event(std::move(type), std::move(collector));
  std::string text;
  while (text.size() + 4 <= pad) text += "abc ";
  text.resize(pad, 'a');
  ev.attributes["error.type"] = std::move(text);
  return ev;
}

}  // namespace rdl::producer::fixture
