// Account entity redaction: events of accounts that are not the organisation's carry no
// readable account identity. External-account snapshots keep only a salted account key,
// the e-mail domain and a few descriptive fields; a browser's account hint becomes a key;
// every e-mail address in the attributes becomes a pseudonym (16 key characters, "@" and
// the lower-case domain).
#pragma once

#include <cstdint>

#include "base/json.h"
#include "core/rdl/event.h"
#include "core/rdl/redact/types.h"

namespace rdl::redact {

// Rewrites the attribute map in place; returns the number of members removed or values
// replaced.
std::uint32_t redact_account_entity(const PathSalt& salt, std::string_view event_type, Attributes& attributes);

// Replaces every e-mail address inside the value by its pseudonym; returns the count.
std::uint32_t pseudonymize_emails(const PathSalt& salt, base::Json& value);

// Keeps only the string elements naming a kept changed-field name; returns the number of
// elements removed.
std::uint32_t retain_account_changed_fields(base::Json& list);

// The pseudonym of one address: 16 characters of the account key of the lower-cased
// address, "@", the lower-cased domain.
std::string email_pseudonym(const PathSalt& salt, std::string_view address, std::string_view domain);

}  // namespace rdl::redact
