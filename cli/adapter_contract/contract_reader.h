// The typed reader of the adapter contract: the JSON text into RawContract, RawAdapter and
// RawBodySchema, before any check of their values (adapter_contract.h validates them).
//
// The reader is a SAX handler over nlohmann-json, so that the rules of the contract's
// shape hold while it is read: nesting deeper than 128 levels is refused, a known key
// that occurs twice in one object is refused, keys it does not know are skipped with
// their values (also when repeated), a missing required key or a value of the wrong JSON
// type is an error naming the record type, and every error names the line and column at
// which the reader stood.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace adapter_contract {

inline constexpr std::size_t kMaxContractDepth = 128;

struct RawBodySchema {
  std::vector<std::string> pathPrefixes;
  // Absent, or a JSON null, is none.
  std::optional<std::string> responseFormat;
};

struct RawAdapter {
  std::string agent;
  std::string adapterVersion;
  std::string runtime;
  std::string ca_lever;
  std::vector<std::string> interceptHosts;
  RawBodySchema bodySchema;
};

struct RawContract {
  std::vector<RawAdapter> adapters;
};

// Reads `text` into a RawContract. The error is the reader's message, e.g.
// "missing field `agent` in RawAdapter at line 40 column 5".
base::Result<RawContract> read_raw_contract(std::string_view text);

}  // namespace adapter_contract
