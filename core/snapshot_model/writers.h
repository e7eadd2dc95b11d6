// The text form of the snapshot records: compact JSON appended to a byte buffer, members
// in each record's declared order, optional members left out when absent, strings with
// the JSON layer's escaping (control characters as \b \t \n \f \r or \u00xx in lower-case
// hex; "/", DEL and other UTF-8 copied), integers in plain decimal.
//
// The same bytes serve as the device-sync request body and as the measure device sync
// takes of a body and of each usage bucket.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/snapshot_model/records.h"

namespace snapshot_model {

// The whole document. Writing into memory does not fail; the result is kept for callers
// that discard the buffer on an error.
base::Status serialize_snapshot(const StatusSnapshot& snapshot, std::string& out);
void serialize_usage_bucket(std::string& out, const UsageBucketRow& row);

void write_state(std::string& out, const SnapshotState& state);
void write_app_row(std::string& out, const AppRow& row);
void write_inventory_row(std::string& out, const InventoryRow& row);
void write_account_row(std::string& out, const SnapshotAccountRow& row);
void write_hardware(std::string& out, const HardwareIdentity& identity);
void write_interface(std::string& out, const NetworkInterface& iface);
void write_os_state(std::string& out, const OsAgentState& state);
void write_network_detail(std::string& out, const NetworkDetail& detail);
void write_security_posture(std::string& out, const SecurityPosture& posture);

// Every present section after the head except `usage_buckets`, in document order, as
// (key, the section's text); the document is the head, the hash, these and the usage rows.
std::vector<std::pair<std::string_view, std::string>> section_texts(const StatusSnapshot& snapshot);

// One record's text in a string of its own.
template <class Record, class Writer>
std::string to_text(const Record& record, Writer writer) {
  std::string out;
  writer(out, record);
  return out;
}

}  // namespace snapshot_model
