// Account classes: whose account an event belongs to, known to the event only by the
// lower-case domain of the account's e-mail address.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/rdl/event.h"

namespace rdl {

enum class AccountClass : std::uint8_t { corporate = 0, external = 1, personal = 2, unknown = 3 };

// The classifier the gate asks: (1) the class of an event's account and (2) the stored
// switch byte that captures every account class.
class AccountClassifier {
 public:
  virtual ~AccountClassifier() = default;
  virtual AccountClass account_class(const RdlEvent& event) const = 0;
  virtual std::uint8_t switch_byte() const = 0;
};

// The classifier of the producer context: whether the organisation's verified domain list
// is known, that list, and the switch byte.
class OrgDomainClassifier : public AccountClassifier {
 public:
  OrgDomainClassifier(bool domains_known, std::set<std::string, std::less<>> org_domains, std::uint8_t switch_byte)
      : domains_known_(domains_known), org_domains_(std::move(org_domains)), switch_byte_(switch_byte) {}
  AccountClass account_class(const RdlEvent& event) const override;
  std::uint8_t switch_byte() const override { return switch_byte_; }

  bool domains_known() const { return domains_known_; }
  const std::set<std::string, std::less<>>& org_domains() const { return org_domains_; }

 private:
  bool domains_known_;
  std::set<std::string, std::less<>> org_domains_;
  std::uint8_t switch_byte_;
};

namespace envelope {

// The class of the event's account: unknown without an account domain, else the
// classifier's answer. Reads both, changes neither.
AccountClass account_class(const AccountClassifier& classifier, const RdlEvent& event);

// unknown while the organisation's list is not known; else the domain (the part after the
// last "@", trimmed, trailing dots removed, ASCII-lower-cased) is corporate when in the
// organisation's set, personal when in the personal e-mail domain list, external when a
// valid domain name, and unknown otherwise.
AccountClass classify_domain(bool domains_known, const std::set<std::string, std::less<>>& org_domains,
                             std::string_view domain);

// "corporate", "external", "personal", "unknown".
std::string_view account_class_word(AccountClass c);

}  // namespace envelope
}  // namespace rdl
