// What leaves the device of an AI-tool account (accounts.h): the status snapshot's
// `AccountRow`, with the vendor, the e-mail domain, the coarse account type and the
// details rule (e-mail, organisation and plan only when the organisation allows details
// for every account or the address is in one of its own domains), and the element of the
// `get_accounts` answer. Both writers are hand-written so the member order is fixed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/accounts.h"

namespace status_snapshot {

struct AccountRow {
  std::string tool_slug;
  std::optional<std::string> provider;
  std::string account_key;
  std::optional<std::string> email;
  std::optional<std::string> email_domain;
  std::optional<std::string> vendor_org_ref;
  std::optional<std::string> vendor_org_name;
  std::optional<std::string> plan;
  std::optional<std::string> seat_tier;
  std::optional<std::string> billing_type;
  std::optional<std::string> account_type;  // "individual" or "organization"
  std::vector<std::string> sources;
  bool operator==(const AccountRow&) const = default;
};

// The domain an e-mail address is compared by: the text after the last "@" (the whole
// text without one), trimmed of white space, trailing dots removed, ASCII lower-cased.
std::string normalized_email_domain(std::string_view address);

// The row of one record. `details` is the policy's "all classes" flag; `org_domains` the
// organisation's e-mail domains (absent when it gave none), compared in the normalised
// form above.
AccountRow account_row_from_record(const identity::AccountRecord& record, bool details,
                                   const std::optional<std::vector<std::string>>& org_domains);

// The row as one compact JSON object; absent members are left out.
void write_account_row(const AccountRow& row, std::string& out);
std::string account_row_json(const AccountRow& row);

}  // namespace status_snapshot

namespace status_model {

// One element of the `get_accounts` answer: `tool`, `account_key`, the present ones of
// `email`, `org_ref`, `org_name`, `plan`, `seat_tier`, `billing_type`, then `source`.
std::string tool_account_json(const identity::AccountRecord& record);

// The JSON array of the records' elements, appended to `out`.
void write_tool_accounts(const std::vector<identity::AccountRecord>& records, std::string& out);

}  // namespace status_model
