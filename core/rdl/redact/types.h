// The types and helpers the redaction modules take from their neighbours: the path salt
// and path hashes, account keys, account classes and collection levels.
#pragma once

#include <string>
#include <string_view>

#include "core/identity/identity.h"
#include "core/rdl/account_class.h"
#include "core/rdl/contract.h"
#include "core/rdl/path_salt.h"

namespace rdl::redact {

using PathSalt = path_salt::PathSalt;
using AccountClassifier = rdl::AccountClassifier;
using AccountClass = rdl::AccountClass;

// The path hash text of `path` under `kind`.
inline std::string hash_path(const PathSalt& salt, std::string_view kind, std::string_view path) {
  return path_salt::hmac_path(salt, kind, path);
}
inline std::string normalize_home_path(std::string_view path) { return path_salt::normalize_home(path); }

// The account key of an identifier (already ASCII-lower-cased) under the device salt.
inline std::string account_key(const PathSalt& salt, std::string_view identifier) {
  return identity::account_key(salt.device_salt, "account", identifier);
}

inline AccountClass classify_account(const AccountClassifier& c, const RdlEvent& e) {
  return rdl::envelope::account_class(c, e);
}

}  // namespace rdl::redact
