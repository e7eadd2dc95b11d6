// The types the redaction modules share with their neighbours: the path salt, account
// classes and collection levels.
#pragma once

#include "core/rdl/contract.h"
#include "core/rdl/redact/standin_envelope.h"

namespace rdl::redact {

using PathSalt = standin::PathSalt;
using AccountClassifier = standin::AccountClassifier;
using AccountClass = standin::AccountClass;

inline std::string hash_path(const PathSalt& salt, std::string_view kind, std::string_view path) {
  return standin::hmac_path(salt, kind, path);
}
inline std::string normalize_home_path(std::string_view path) { return standin::normalize_home(path); }
inline std::string account_key(const PathSalt& salt, std::string_view identifier) {
  return standin::account_key(salt.device_salt, "account", identifier);
}
inline AccountClass classify_account(const AccountClassifier& c, const RdlEvent& e) { return standin::account_class(c, e); }

}  // namespace rdl::redact
