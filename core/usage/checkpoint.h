// The usage checkpoint: one JSON document that keeps, across restarts, how far each log
// file was read (`FileState`) and the usage ledger (`LedgerState`, ledger.h). The writer
// produces compact JSON in a fixed member order; the reader is strict (a missing required
// member, a duplicate key, a wrong kind, a number out of range or an unknown enumeration
// text refuses the whole document) and ignores members it does not know. The collector
// (collector.h) reads it when it opens and writes it at the end of a pass that changed
// anything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/usage/ledger.h"
#include "core/usage/readers.h"

namespace usage {

inline constexpr std::uint32_t kCheckpointVersion = 3;

struct FileState {
  std::uint64_t dev = 0, ino = 0;
  std::uint64_t offset = 0;
  std::uint64_t head_len = 0;
  std::string head;
  bool skipping = false;
  std::optional<CodexState> codex;
  std::optional<std::string> gemini_session;
  bool operator==(const FileState&) const = default;
};

struct Checkpoint {
  std::uint32_t version = kCheckpointVersion;
  std::map<std::string, FileState> files;  // by path key, in byte order
  LedgerState ledger;
  bool operator==(const Checkpoint&) const = default;
};

// The document's text: version 3, the files in key order, the ledger.
std::string serialize_checkpoint(const std::map<std::string, FileState>& files, const LedgerState& ledger);

// The document read back; an error for any document that is not valid. The version is
// returned as read; the caller uses only version 3.
base::Result<Checkpoint> parse_checkpoint(std::string_view text);

}  // namespace usage
