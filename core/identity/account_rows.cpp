#include "core/identity/account_rows.h"

#include "base/json.h"
#include "core/catalog/provider.h"
#include "core/identity/identity.h"
#include "base/unicode.h"

namespace status_snapshot {
namespace {

void put_string(std::string& out, std::string_view text) { out += base::dump_compact(base::Json(std::string(text))); }

void put_member(std::string& out, bool& first, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  if (!first) out.push_back(',');
  first = false;
  put_string(out, key);
  out.push_back(':');
  put_string(out, *value);
}

void put_member(std::string& out, bool& first, std::string_view key, const std::string& value) {
  put_member(out, first, key, std::optional<std::string>(value));
}

}  // namespace

std::string normalized_email_domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
  domain = identity::trim_unicode_space(domain);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  return base::ascii::lower(domain);
}

AccountRow account_row_from_record(const identity::AccountRecord& record, bool details,
                                   const std::optional<std::vector<std::string>>& org_domains) {
  AccountRow row;
  row.tool_slug = record.tool;
  row.account_key = record.account_key;
  row.sources = {record.source};
  if (record.email) {
    const std::size_t at = record.email->rfind('@');
    if (at != std::string::npos) row.email_domain = base::ascii::lower(std::string_view(*record.email).substr(at + 1));
  }
  bool allowed = details;
  if (!allowed && record.email && org_domains) {
    const std::string domain = normalized_email_domain(*record.email);
    if (!domain.empty()) {
      for (const auto& d : *org_domains) {
        if (normalized_email_domain(d) == domain) {
          allowed = true;
          break;
        }
      }
    }
  }
  if (allowed) {
    row.email = record.email;
    row.vendor_org_ref = record.org_ref;
    row.vendor_org_name = record.org_name;
    row.plan = record.plan;
    row.seat_tier = record.seat_tier;
    row.billing_type = record.billing_type;
  }
  row.provider = rdl::envelope::provider_name(row.tool_slug);
  if (row.provider && row.plan) row.account_type = rdl::classify::account_kind_for_plan(*row.provider, *row.plan);
  return row;
}

void write_account_row(const AccountRow& row, std::string& out) {
  bool first = true;
  out.push_back('{');
  put_member(out, first, "tool_slug", row.tool_slug);
  put_member(out, first, "provider", row.provider);
  put_member(out, first, "account_key", row.account_key);
  put_member(out, first, "email", row.email);
  put_member(out, first, "email_domain", row.email_domain);
  put_member(out, first, "vendor_org_ref", row.vendor_org_ref);
  put_member(out, first, "vendor_org_name", row.vendor_org_name);
  put_member(out, first, "plan", row.plan);
  put_member(out, first, "seat_tier", row.seat_tier);
  put_member(out, first, "billing_type", row.billing_type);
  put_member(out, first, "account_type", row.account_type);
  out += ",\"sources\":[";
  for (std::size_t i = 0; i < row.sources.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_string(out, row.sources[i]);
  }
  out += "]}";
}

std::string account_row_json(const AccountRow& row) {
  std::string out;
  write_account_row(row, out);
  return out;
}

}  // namespace status_snapshot

namespace status_model {

std::string tool_account_json(const identity::AccountRecord& record) {
  using status_snapshot::put_member;
  std::string out = "{";
  bool first = true;
  put_member(out, first, "tool", record.tool);
  put_member(out, first, "account_key", record.account_key);
  put_member(out, first, "email", record.email);
  put_member(out, first, "org_ref", record.org_ref);
  put_member(out, first, "org_name", record.org_name);
  put_member(out, first, "plan", record.plan);
  put_member(out, first, "seat_tier", record.seat_tier);
  put_member(out, first, "billing_type", record.billing_type);
  put_member(out, first, "source", record.source);
  out.push_back('}');
  return out;
}

void write_tool_accounts(const std::vector<identity::AccountRecord>& records, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += tool_account_json(records[i]);
  }
  out.push_back(']');
}

}  // namespace status_model
