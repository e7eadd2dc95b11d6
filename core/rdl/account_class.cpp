#include "core/rdl/account_class.h"

#include "core/identity/identity.h"
#include "core/rdl/docs.h"
#include "core/rdl/text_helpers.h"

namespace rdl {

AccountClass OrgDomainClassifier::account_class(const RdlEvent& event) const {
  if (!event.account_email_domain) return AccountClass::unknown;
  return envelope::classify_domain(domains_known_, org_domains_, *event.account_email_domain);
}

namespace envelope {

AccountClass account_class(const AccountClassifier& classifier, const RdlEvent& event) {
  if (!event.account_email_domain) return AccountClass::unknown;
  return classifier.account_class(event);
}

AccountClass classify_domain(bool domains_known, const std::set<std::string, std::less<>>& org_domains,
                             std::string_view domain) {
  if (!domains_known) return AccountClass::unknown;
  if (std::size_t at = domain.rfind('@'); at != std::string_view::npos) domain = domain.substr(at + 1);
  domain = identity::trim_unicode_space(domain);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  std::string norm(domain);
  for (char& c : norm) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (org_domains.find(norm) != org_domains.end()) return AccountClass::corporate;
  if (email_domains::is_personal(norm)) return AccountClass::personal;
  if (text::is_domain_name(norm)) return AccountClass::external;
  return AccountClass::unknown;
}

std::string_view account_class_word(AccountClass c) {
  switch (c) {
    case AccountClass::corporate: return "corporate";
    case AccountClass::external: return "external";
    case AccountClass::personal: return "personal";
    case AccountClass::unknown: break;
  }
  return "unknown";
}

}  // namespace envelope
}  // namespace rdl
