// The certificate reading and text helpers that need no crypto library: day numbers and
// civil dates, the DER walk of a certificate down to its validity and public key, and the
// PEM writers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cert {

using Der = std::vector<std::uint8_t>;

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
  bool operator==(const CivilDate&) const = default;
};

// Proleptic Gregorian calendar, exact for negative day numbers too.
CivilDate civil_date_from_days(std::int64_t days);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// Whole days since 1970-01-01 00:00:00 UTC of a wall clock reading in milliseconds;
// nothing before 1970.
std::optional<std::int64_t> day_of_ms(std::int64_t now_ms);

// A DER time element (tag, length and content): UTCTime (YY below 50 is 20YY) or
// GeneralizedTime, ending in "Z"; only the date is read. Nothing when unreadable.
std::optional<std::int64_t> read_der_time(std::span<const std::uint8_t> element);

struct CaCertificateInfo {
  Der spki;  // the whole subjectPublicKeyInfo element
  std::int64_t not_before_day = 0;
  std::int64_t not_after_day = 0;
};

// Walks a certificate's DER to its validity and subject public key info.
std::optional<CaCertificateInfo> read_certificate_der(std::span<const std::uint8_t> der);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::span<const std::uint8_t> bytes);

// A CERTIFICATE block with LF line ends and 64-character lines.
std::string pem_encode_certificate(std::span<const std::uint8_t> der);

// `text` with every LF not already preceded by CR written as CR LF.
std::string to_crlf(std::string_view text);

}  // namespace cert
