#include "cli/cert/der.h"

#include <gtest/gtest.h>

#include "platform/root_store/root_store.h"

namespace {

using cert::Der;

TEST(CivilDate, RoundTripsAndKnownDays) {
  struct Case {
    std::int64_t days;
    cert::CivilDate date;
  };
  const Case cases[] = {
      {0, {1970, 1, 1}},        {-1, {1969, 12, 31}},      {59, {1970, 3, 1}},
      {11016, {2000, 2, 29}},   {11017, {2000, 3, 1}},     {-719468, {0, 3, 1}},
      {20816, {2026, 12, 29}},  {-25567, {1900, 1, 1}},    {2932896, {9999, 12, 31}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cert::civil_date_from_days(c.days), c.date) << c.days;
    EXPECT_EQ(cert::days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
  }
  for (std::int64_t d = -800000; d < 800000; d += 997)
    ASSERT_EQ(cert::days_from_civil(cert::civil_date_from_days(d).year, cert::civil_date_from_days(d).month,
                                    cert::civil_date_from_days(d).day),
              d);
  EXPECT_EQ(cert::day_of_ms(-1), std::nullopt);
  EXPECT_EQ(cert::day_of_ms(86'400'000LL * 5 + 86'399'999), 5);
}

Der bytes(std::string_view s) { return Der(s.begin(), s.end()); }
Der element(std::uint8_t tag, std::string_view content) {
  Der out(2 + content.size());
  out[0] = tag;
  out[1] = static_cast<std::uint8_t>(content.size());
  std::copy(content.begin(), content.end(), out.begin() + 2);
  return out;
}

TEST(DerTime, ReadsBothFormsAndRefusesOdd) {
  struct Case {
    const char* name;
    Der element;
    std::optional<std::int64_t> day;
  };
  const Case cases[] = {
      {"utc 20YY", element(0x17, "491231235959Z"), cert::days_from_civil(2049, 12, 31)},
      {"utc 19YY", element(0x17, "500101000000Z"), cert::days_from_civil(1950, 1, 1)},
      {"generalized", element(0x18, "21000301000000Z"), cert::days_from_civil(2100, 3, 1)},
      {"no Z", element(0x17, "260101000000"), std::nullopt},
      {"month 13", element(0x17, "261301000000Z"), std::nullopt},
      {"day 00", element(0x17, "260100000000Z"), std::nullopt},
      {"letters", element(0x18, "20x60101000000Z"), std::nullopt},
      {"other tag", element(0x04, "260101000000Z"), std::nullopt},
      {"length beyond", Der{0x17, 0x20, '2', '6'}, std::nullopt},
      {"only date and no Z", element(0x17, "2601Z"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cert::read_der_time(c.element), c.day) << c.name;
}

// A minimal certificate shape: SEQUENCE { tbs SEQUENCE { [0] version, serial, alg, issuer,
// validity, subject, spki }, ... } with the validity and key given.
Der wrap(std::uint8_t tag, const Der& content, int long_bytes = 0) {
  Der out{tag};
  if (long_bytes == 0 && content.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    const int n = long_bytes == 0 ? 2 : long_bytes;
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((content.size() >> (8 * i)) & 0xFF));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Der cat(std::initializer_list<Der> parts) {
  Der out;
  for (const Der& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Der certificate(bool version, const Der& validity, int long_bytes = 0) {
  const Der spki = wrap(0x30, bytes("KEY"));
  Der tbs = cat({version ? wrap(0xA0, wrap(0x02, Der{2})) : Der{}, wrap(0x02, Der{1}), wrap(0x30, {}),
                 wrap(0x30, {}), validity, wrap(0x30, {}), spki});
  return wrap(0x30, cat({wrap(0x30, tbs, long_bytes), wrap(0x30, {})}), long_bytes);
}

TEST(DerWalk, FindsValidityAndKeyOrNothing) {
  const Der good_validity = wrap(0x30, cat({element(0x17, "260101000000Z"), element(0x18, "20280405000000Z")}));
  const Der whole = certificate(true, good_validity);
  struct Case {
    const char* name;
    Der der;
    bool readable;
  };
  const Case cases[] = {
      {"with version", certificate(true, good_validity), true},
      {"without version", certificate(false, good_validity), true},
      {"long lengths, 1 byte", certificate(true, good_validity, 1), true},
      {"long lengths, 4 bytes", certificate(true, good_validity, 4), true},
      {"long length of 5 bytes", certificate(true, good_validity, 5), false},
      {"bad time", certificate(true, wrap(0x30, cat({element(0x17, "26010100Z0"), element(0x17, "260101000000Z")}))),
       false},
      {"cut short", Der(whole.begin(), whole.end() - 3), false},
      {"not a sequence", Der{0x31, 0x00}, false},
      {"empty", Der{}, false},
  };
  for (const Case& c : cases) {
    auto info = cert::read_certificate_der(c.der);
    ASSERT_EQ(info.has_value(), c.readable) << c.name;
    if (!info) continue;
    EXPECT_EQ(info->spki, wrap(0x30, bytes("KEY"))) << c.name;
    EXPECT_EQ(info->not_before_day, cert::days_from_civil(2026, 1, 1)) << c.name;
    EXPECT_EQ(info->not_after_day, cert::days_from_civil(2028, 4, 5)) << c.name;
  }
}

TEST(Pem, Base64LinesAndLineEnds) {
  EXPECT_EQ(cert::pem_encode_certificate({}), "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(cert::base64_encode(bytes("f")), "Zg==");
  EXPECT_EQ(cert::base64_encode(bytes("fo")), "Zm8=");
  EXPECT_EQ(cert::base64_encode(bytes("foo")), "Zm9v");
  const Der big(100, 0xFB);
  const std::string pem = cert::pem_encode_certificate(big);
  const std::string b64 = cert::base64_encode(big);
  EXPECT_EQ(pem, "-----BEGIN CERTIFICATE-----\n" + b64.substr(0, 64) + "\n" + b64.substr(64, 64) + "\n" + b64.substr(128) +
                     "\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(cert::to_crlf("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
}

TEST(Pem, ParserSkipsOtherBlocksAndReportsBadOnes) {
  const std::string text =
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\nAAAA\n";
  auto parsed = root_store::parse_pem_certificates(text, "roots");
  EXPECT_TRUE(parsed.certificates.empty());
  ASSERT_EQ(parsed.errors.size(), 3u);
  EXPECT_EQ(parsed.errors[0], "roots: certificate block 1 is not base64");
  EXPECT_EQ(parsed.errors[1], "roots: certificate block 2 is not a certificate");
  EXPECT_EQ(parsed.errors[2], "roots: certificate block 3 has no end line");
}

}  // namespace
