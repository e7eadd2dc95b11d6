// The request bodies of one sync cycle: which usage rows may be sent, how rows are packed
// into bodies that stay within the control plane's size limit, and how a snapshot becomes
// the ordered list of bodies (the first with the full snapshot, further ones with the
// sections every body carries and more usage rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/account/device_sync/snapshot.h"

namespace device_sync {

// The JSON of a body's other content plus its rows (one separating comma each) stays
// within this many bytes; the control plane takes bodies of up to 512 KiB.
inline constexpr std::size_t kBodyBudgetBytes = 491'520;
inline constexpr std::size_t kMaxRowsPerBody = 1'500;
inline constexpr std::uint64_t kMaxTokensPerRow = 10'000'000'000ULL;
inline constexpr std::uint64_t kMaxRequestsPerRow = 1'000'000;
// A row's hour may lie this far in the past or the future, both ends included.
inline constexpr std::int64_t kRowPastSecs = 3'023'940;
inline constexpr std::int64_t kRowFutureSecs = 3'540;

// Whether the control plane would take this row now: every token count at most 10^10,
// requests at most 10^6, and a bucket_start that parses as RFC 3339 within
// [now - 3,023,940 s, now + 3,540 s].
bool usage_row_sendable(const UsageRow& row, std::int64_t now_secs);
// The rows that may be sent, in order.
std::vector<UsageRow> filter_usage_rows(const std::vector<UsageRow>& rows, std::int64_t now_secs);

// Chunks of 1 to 1,500 rows whose compact JSON plus one comma a row fits `budget`; a row
// larger than the budget still gets a chunk of its own.
std::vector<std::vector<UsageRow>> chunk_usage_rows(const std::vector<UsageRow>& rows, std::size_t budget);

// The snapshot without status, apps, inventory, accounts and snapshot_hash.
Snapshot strip_hashed_sections(Snapshot snapshot);

// The length of the snapshot's compact JSON.
std::size_t serialized_len(const Snapshot& snapshot);

// Whether the body carries status, apps or inventory (a full body).
bool carries_full_sections(const Snapshot& body);

// The bodies, in the order they are sent. The first holds the snapshot with as many usage
// rows as its budget allows and is left out when it would carry no section at all; the
// remaining rows go into further bodies, each the snapshot without its hashed sections.
std::vector<Snapshot> assemble_sections(Snapshot snapshot);

}  // namespace device_sync
