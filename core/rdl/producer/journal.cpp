#include "core/rdl/producer/journal.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "core/rdl/producer/limits.h"

namespace rdl::producer {

Bytes seal_journal_record(const QueuedEvent& event, const QueueCipher& cipher) {
  std::string text;
  text.reserve(event.json_text().size() + event.event_type.size() + 96);
  write_queued_event(text, event);
  Bytes sealed = cipher.seal(std::string_view(text));
  auto n = static_cast<std::uint32_t>(sealed.size());
  Bytes record;
  record.reserve(4 + sealed.size());
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>((n >> (8 * i)) & 0xff));
  record.insert(record.end(), sealed.begin(), sealed.end());
  return record;
}

std::vector<QueuedEvent> read_journal_records(std::span<const std::uint8_t> journal, const QueueCipher& cipher) {
  std::vector<QueuedEvent> out;
  std::size_t pos = 0;
  while (journal.size() - pos >= 4) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(journal[pos + i]) << (8 * i);
    if (journal.size() - pos - 4 < n) break;
    auto plain = cipher.open(journal.subspan(pos + 4, n));
    if (!plain) break;
    auto event = read_queued_event(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!event) break;
    out.push_back(std::move(*event));
    pos += 4 + static_cast<std::size_t>(n);
  }
  return out;
}

std::size_t merge_journal_records(Producer& p, std::vector<QueuedEvent> records) {
  std::unordered_set<std::string> held;
  held.reserve(p.events.size());
  for (const auto& e : p.events) held.insert(queue_key(e));
  std::size_t appended = 0;
  for (auto& record : records) {
    if (held.contains(queue_key(record))) continue;
    base::Json envelope = record.json();
    const std::string* collector = base::find_string(envelope, "collector");
    const base::Json* seq = base::find_member(envelope, "sequence");
    if (collector && seq && seq->is_number_integer() && (seq->is_number_unsigned() || seq->get<std::int64_t>() >= 0)) {
      auto value = seq->is_number_unsigned() ? seq->get<std::uint64_t>()
                                             : static_cast<std::uint64_t>(seq->get<std::int64_t>());
      auto it = p.sequences.find(*collector);
      if (it == p.sequences.end()) p.sequences.emplace(*collector, value);
      else if (it->second < value) it->second = value;
    }
    append_bounded(p, std::move(record));
    ++appended;
  }
  return appended;
}

std::size_t replay_journal(Producer& p, std::span<const std::uint8_t> journal, const QueueCipher& cipher) {
  return merge_journal_records(p, read_journal_records(journal, cipher));
}

}  // namespace rdl::producer
