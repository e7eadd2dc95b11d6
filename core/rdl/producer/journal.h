// The journal: sealed records, one per admitted journal-class event, appended between
// snapshots:  n (unsigned 32-bit little-endian) | sealed payload (n bytes), the payload
// being the compact text of one QueuedEvent.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/rdl/producer/producer.h"
#include "core/rdl/queue_cipher.h"

namespace rdl::producer {

// The record bytes of one event: the 4-byte length and the sealed payload.
Bytes seal_journal_record(const QueuedEvent& event, const QueueCipher& cipher);

// The events of the journal up to the first record that is incomplete or does not open
// or read, in file order.
std::vector<QueuedEvent> read_journal_records(std::span<const std::uint8_t> journal, const QueueCipher& cipher);

// Appends the records the producer does not hold yet (by queue key) and raises the
// sequences of their collectors; returns how many were appended.
std::size_t merge_journal_records(Producer& p, std::vector<QueuedEvent> records);

std::size_t replay_journal(Producer& p, std::span<const std::uint8_t> journal, const QueueCipher& cipher);

}  // namespace rdl::producer
