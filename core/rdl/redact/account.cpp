#include "core/rdl/redact/account.h"

#include <array>
#include <algorithm>

#include "core/rdl/redact/patterns.h"
#include "base/unicode.h"

namespace rdl::redact {
namespace {

constexpr std::array<std::string_view, 5> kSurvivingMembers = {"account_key", "classification", "email_domain",
                                                               "provider", "tool_slug"};
constexpr std::array<std::string_view, 7> kKeptChangedFields = {"email",       "provider",     "tool_slug",
                                                                "account_key", "email_domain", "account_uuid",
                                                                "classification"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

std::uint32_t redact_snapshot(const PathSalt& salt, base::Json& obj) {
  std::optional<std::string> email, uuid;
  if (const std::string* e = base::find_string(obj, "email")) email = *e;
  if (const std::string* u = base::find_string(obj, "account_uuid")) uuid = *u;
  if (email && !obj.contains("email_domain")) {
    EmailMatch m;
    if (find_email(*email, 0, m))
      obj["email_domain"] = base::ascii::lower(std::string_view(*email).substr(m.domain_begin, m.domain_end - m.domain_begin));
  }
  if (!obj.contains("account_key") && (uuid || email)) obj["account_key"] = account_key(salt, base::ascii::lower(uuid ? *uuid : *email));
  std::uint32_t count = 0;
  auto& members = obj.get_ref<base::Json::object_t&>();
  for (auto it = members.begin(); it != members.end();) {
    if (in(kSurvivingMembers, it->first)) {
      ++it;
    } else {
      it = members.erase(it);
      ++count;
    }
  }
  return count;
}

}  // namespace

std::string email_pseudonym(const PathSalt& salt, std::string_view address, std::string_view domain) {
  return account_key(salt, base::ascii::lower(address)).substr(0, 16) + "@" + base::ascii::lower(domain);
}

std::uint32_t retain_account_changed_fields(base::Json& list) {
  if (!list.is_array()) return 0;
  std::uint32_t removed = 0;
  base::Json kept = base::Json::array();
  for (base::Json& el : list) {
    if (el.is_string() && in(kKeptChangedFields, el.get_ref<const std::string&>())) kept.push_back(std::move(el));
    else ++removed;
  }
  list = std::move(kept);
  return removed;
}

std::uint32_t pseudonymize_emails(const PathSalt& salt, base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::object: {
      std::uint32_t n = 0;
      for (auto& [k, v] : value.get_ref<base::Json::object_t&>()) n += pseudonymize_emails(salt, v);
      return n;
    }
    case base::Json::value_t::array: {
      std::uint32_t n = 0;
      for (base::Json& el : value) n += pseudonymize_emails(salt, el);
      return n;
    }
    case base::Json::value_t::string: {
      const std::string& s = value.get_ref<const std::string&>();
      if (s.find('@') == std::string::npos) return 0;
      std::string out;
      std::uint32_t n = 0;
      std::size_t copied = 0;
      EmailMatch m;
      while (find_email(s, copied, m)) {
        out.append(s, copied, m.begin - copied);
        out += email_pseudonym(salt, std::string_view(s).substr(m.begin, m.end - m.begin),
                               std::string_view(s).substr(m.domain_begin, m.domain_end - m.domain_begin));
        copied = m.end;
        ++n;
      }
      if (n == 0) return 0;
      out.append(s, copied, std::string::npos);
      value = std::move(out);
      return n;
    }
    default:
      return 0;
  }
}

std::uint32_t redact_account_entity(const PathSalt& salt, std::string_view event_type, Attributes& attributes) {
  std::uint32_t count = 0;
  if (event_type == "entity.external_account.changed") {
    for (const char* key : {"morvenet.entity.before", "morvenet.entity.after"}) {
      auto it = attributes.find(key);
      if (it != attributes.end() && it->second.is_object()) count += redact_snapshot(salt, it->second);
    }
    auto it = attributes.find("morvenet.entity.changed_fields");
    if (it != attributes.end() && it->second.is_array()) count += retain_account_changed_fields(it->second);
  }
  if (auto it = attributes.find("morvenet.web.account_hint"); it != attributes.end() && it->second.is_string()) {
    it->second = account_key(salt, base::ascii::lower(it->second.get_ref<const std::string&>()));
    ++count;
  }
  for (auto& [k, v] : attributes) count += pseudonymize_emails(salt, v);
  return count;
}

}  // namespace rdl::redact
