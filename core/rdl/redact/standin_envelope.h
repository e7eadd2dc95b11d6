// Private stand-ins for the path salt, account keys and account classes of the envelope
// module, used until that module provides them. Same shapes and hash rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/rdl/event.h"

namespace rdl::redact::standin {

struct PathSalt {
  std::string device_salt;
  std::optional<std::array<std::uint8_t, 32>> org_key;
};

std::string account_key(std::string_view salt, std::string_view name_space, std::string_view identifier);
std::string normalize_home(std::string_view path);
std::string hmac_path(const PathSalt& salt, std::string_view kind, std::string_view path);

enum class AccountClass : std::uint8_t { corporate = 0, external = 1, personal = 2, unknown = 3 };

class AccountClassifier {
 public:
  virtual ~AccountClassifier() = default;
  virtual AccountClass account_class(const RdlEvent& event) const = 0;
  virtual std::uint8_t switch_byte() const = 0;
};

inline AccountClass account_class(const AccountClassifier& c, const RdlEvent& e) { return c.account_class(e); }

}  // namespace rdl::redact::standin
