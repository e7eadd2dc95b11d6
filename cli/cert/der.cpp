#include "cli/cert/der.h"

namespace cert {

CivilDate civil_date_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> day_of_ms(std::int64_t now_ms) {
  if (now_ms < 0) return std::nullopt;
  return now_ms / 86'400'000;
}

namespace {

struct Element {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> whole;    // tag, length and content
  std::span<const std::uint8_t> content;
};

// The element at the start of `data`: one short-form length byte, or the long form with
// 1 to 4 length bytes, and content inside the data.
std::optional<Element> next_element(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return std::nullopt;
  const std::uint8_t tag = data[0];
  const std::uint8_t first = data[1];
  std::size_t header = 2;
  std::uint64_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    const std::size_t n = first & 0x7F;
    if (n < 1 || n > 4 || data.size() < 2 + n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | data[2 + i];
    header += n;
  }
  if (length > data.size() - header) return std::nullopt;
  return Element{tag, data.subspan(0, header + length), data.subspan(header, length)};
}

std::optional<Element> take(std::span<const std::uint8_t>& data, std::uint8_t tag) {
  auto e = next_element(data);
  if (!e || e->tag != tag) return std::nullopt;
  data = data.subspan(e->whole.size());
  return e;
}

std::optional<unsigned> digits(std::span<const std::uint8_t> s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::int64_t> read_der_time(std::span<const std::uint8_t> element) {
  auto e = next_element(element);
  if (!e || (e->tag != 0x17 && e->tag != 0x18)) return std::nullopt;
  const auto s = e->content;
  if (s.empty() || s.back() != 'Z') return std::nullopt;
  std::int64_t year = 0;
  std::size_t at = 0;
  if (e->tag == 0x17) {
    auto yy = digits(s, 0, 2);
    if (!yy) return std::nullopt;
    year = *yy < 50 ? 2000 + *yy : 1900 + *yy;
    at = 2;
  } else {
    auto yyyy = digits(s, 0, 4);
    if (!yyyy) return std::nullopt;
    year = *yyyy;
    at = 4;
  }
  auto month = digits(s, at, 2);
  auto day = digits(s, at + 2, 2);
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  if (at + 4 >= s.size()) return std::nullopt;  // the "Z" comes after the date
  return days_from_civil(year, *month, *day);
}

std::optional<CaCertificateInfo> read_certificate_der(std::span<const std::uint8_t> der) {
  std::span<const std::uint8_t> rest = der;
  auto certificate = take(rest, 0x30);
  if (!certificate) return std::nullopt;
  std::span<const std::uint8_t> inner = certificate->content;
  auto tbs = take(inner, 0x30);
  if (!tbs) return std::nullopt;
  std::span<const std::uint8_t> t = tbs->content;
  if (auto first = next_element(t); first && first->tag == 0xA0) t = t.subspan(first->whole.size());
  if (!take(t, 0x02) || !take(t, 0x30) || !take(t, 0x30)) return std::nullopt;
  auto validity = take(t, 0x30);
  if (!validity || !take(t, 0x30)) return std::nullopt;
  auto spki = take(t, 0x30);
  if (!spki) return std::nullopt;
  std::span<const std::uint8_t> v = validity->content;
  auto nb = next_element(v);
  if (!nb) return std::nullopt;
  auto nb_day = read_der_time(nb->whole);
  v = v.subspan(nb->whole.size());
  auto na = next_element(v);
  if (!na) return std::nullopt;
  auto na_day = read_der_time(na->whole);
  if (!nb_day || !na_day) return std::nullopt;
  return CaCertificateInfo{Der(spki->whole.begin(), spki->whole.end()), *nb_day, *na_day};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const std::uint32_t n = (bytes[i] << 16) | (left == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string pem_encode_certificate(std::span<const std::uint8_t> der) {
  const std::string b64 = base64_encode(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out += '\n';
  }
  out += "-----END CERTIFICATE-----\n";
  return out;
}

std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace cert
