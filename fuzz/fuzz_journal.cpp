// The journal record reader and the queue record readers it rests on. The first input byte
// picks the form of the rest:
//   0  raw journal bytes, read under a fixed queue key (framing and opening);
//   1  plaintext records `n (16-bit little-endian) | n bytes`, each sealed under the key
//      before the journal is read, and any bytes left over appended as they are;
//   2  a snapshot text;
//   3  one queued-event text.
// Invariants: the journal gives exactly the leading records that read as queued events,
// each as the record reader gives it; every record read writes back as text that reads
// back to the same record (for snapshots: the same text again).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rdl/producer/journal.h"
#include "core/rdl/producer/records.h"
#include "core/rdl/queue_cipher.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace rdl::producer;

const rdl::QueueKey kKey = [] {
  rdl::QueueKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}();

std::string text_of(const QueuedEvent& e) {
  std::string out;
  write_queued_event(out, e);
  return out;
}

// The record written and read again is the same record.
void check_round_trip(const QueuedEvent& e) {
  const std::string text = text_of(e);
  auto again = read_queued_event(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(text_of(*again) == text);
  FUZZ_CHECK(queue_key(*again) == queue_key(e));
}

void append_record(rdl::Bytes& journal, std::string_view plaintext) {
  const rdl::ids::RandomFill zeros = [](std::span<std::uint8_t> out) {
    for (auto& b : out) b = 0;
  };
  const rdl::Bytes sealed = rdl::queue_cipher_seal(
      kKey, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()), zeros);
  const auto n = static_cast<std::uint32_t>(sealed.size());
  for (int i = 0; i < 4; ++i) journal.push_back(static_cast<std::uint8_t>((n >> (8 * i)) & 0xff));
  journal.insert(journal.end(), sealed.begin(), sealed.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const rdl::QueueCipher cipher(kKey);
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

  switch (data[0] & 3) {
    case 0: {
      for (const QueuedEvent& e : read_journal_records(rest, cipher)) check_round_trip(e);
      break;
    }
    case 1: {
      rdl::Bytes journal;
      std::vector<std::string_view> texts;
      std::size_t pos = 0;
      while (rest.size() - pos >= 2) {
        const std::size_t n = rest[pos] | (static_cast<std::size_t>(rest[pos + 1]) << 8);
        if (rest.size() - pos - 2 < n) break;
        texts.push_back(text.substr(pos + 2, n));
        append_record(journal, texts.back());
        pos += 2 + n;
      }
      journal.insert(journal.end(), rest.begin() + static_cast<std::ptrdiff_t>(pos), rest.end());

      const std::vector<QueuedEvent> read = read_journal_records(journal, cipher);
      std::size_t expected = 0;
      while (expected < texts.size() && read_queued_event(texts[expected])) ++expected;
      // Leftover bytes never open under the key (they were not sealed), so they add nothing.
      FUZZ_CHECK(read.size() == expected);
      for (std::size_t i = 0; i < read.size(); ++i) {
        if (i < texts.size()) FUZZ_CHECK(text_of(read[i]) == text_of(*read_queued_event(texts[i])));
        check_round_trip(read[i]);
      }
      break;
    }
    case 2: {
      auto snap = read_snapshot(text);
      if (!snap) break;
      const std::string written = write_snapshot_text(*snap);
      auto again = read_snapshot(written);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(write_snapshot_text(*again) == written);
      break;
    }
    default: {
      auto e = read_queued_event(text);
      if (e) check_round_trip(*e);
      break;
    }
  }
  return 0;
}
