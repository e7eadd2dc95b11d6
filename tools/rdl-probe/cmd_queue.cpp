// rdl-probe queue-dump --key <hex> <file>: opens a sealed queue snapshot (rdl-queue.bin)
// or journal (rdl-queue.journal) with the given queue key and prints its plaintext: the
// snapshot's JSON text, or one queued-event JSON line per journal record.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/rdl/producer/journal.h"
#include "core/rdl/producer/records.h"
#include "core/rdl/queue_cipher.h"
#include "tools/rdl-probe/probe.h"

namespace {

std::optional<rdl::QueueKey> parse_key(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  rdl::QueueKey key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

int queue_dump(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "--key") return rdl_probe::fail("usage: queue-dump --key <hex> <file>");
  auto key = parse_key(args[1]);
  if (!key) return rdl_probe::fail("the key must be 64 hexadecimal characters");
  std::ifstream in(args[2], std::ios::binary);
  if (!in) return rdl_probe::fail("cannot read " + args[2]);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rdl::QueueCipher cipher(*key);
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

  if (auto plain = cipher.open(data)) {
    std::string text(plain->begin(), plain->end());
    auto snap = rdl::producer::read_snapshot(text);
    if (!snap) return rdl_probe::fail("the snapshot opens but cannot be read: " + snap.error().message);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  auto records = rdl::producer::read_journal_records(data, cipher);
  if (records.empty()) return rdl_probe::fail("neither a snapshot nor a journal sealed with this key");
  for (const auto& e : records) {
    std::string line;
    rdl::producer::write_queued_event(line, e);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}

}  // namespace

RDL_PROBE_COMMAND("queue-dump", "--key <hex> <file>   print an opened queue snapshot or journal", queue_dump);
