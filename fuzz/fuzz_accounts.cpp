// The AI tools' account file readers on any bytes; the first byte picks the reader: Claude
// Code's configuration (whole, and reduced as the inventory reads it: the same record),
// the Codex identity token (the rest of the input is the token's claims, base64url-encoded
// into an `auth.json`), Gemini CLI's and Copilot's files, the property-list check and the
// strict base64url decoder. A record's key is 64 lower-case hex characters, its texts are
// valid UTF-8, trimmed, not empty and at most 256 characters; Copilot gives at most 10
// distinct records in order. base64url decoding is the inverse of encoding: a text it
// accepts is the encoding of what it decodes to, and every encoding decodes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/identity/accounts.h"
#include "core/inventory/claude_config.h"
#include "fuzz/fuzz_check.h"

namespace {

using identity::AccountRecord;

constexpr std::string_view kSalt = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

bool good_field(const std::optional<std::string>& s) {
  if (!s) return true;
  if (s->empty() || !base::utf8::valid(*s) || base::utf8::count_scalars(*s) > identity::kMaxAccountFieldChars) {
    return false;
  }
  return identity::clean_field(s) == s;  // already trimmed and cut
}

void check_record(const AccountRecord& r) {
  FUZZ_CHECK(r.account_key.size() == 64);
  for (char c : r.account_key) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  FUZZ_CHECK(good_field(r.email) && good_field(r.org_ref) && good_field(r.org_name));
  FUZZ_CHECK(good_field(r.plan) && good_field(r.seat_tier) && good_field(r.billing_type));
  FUZZ_CHECK(!r.tool.empty() && !r.source.empty());
}

void check(const std::optional<AccountRecord>& r) {
  if (r) check_record(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      const auto whole = identity::claude_code_account(kSalt, text);
      check(whole);
      const auto reduced = inventory::reduce_claude_config(text, inventory::scan_project_members());
      if (reduced.outcome == inventory::ClaudeConfigRead::Outcome::reduced && whole) {
        FUZZ_CHECK(identity::claude_code_account(kSalt, reduced.text) == whole);
      }
      break;
    }
    case 1: {
      const std::string auth = R"({"tokens":{"id_token":"eyJhbGciOiJub25lIn0.)" + base64url(text) + R"(.c2ln"}})";
      const auto cli = identity::codex_cli_account(kSalt, auth);
      const auto desktop = identity::chatgpt_desktop_account(kSalt, auth);
      check(cli);
      check(desktop);
      FUZZ_CHECK(cli.has_value() == desktop.has_value());
      check(identity::codex_cli_account(kSalt, text));
      break;
    }
    case 2: {
      check(identity::gemini_cli_account(kSalt, text));
      const auto copilot = identity::copilot_account(kSalt, text);
      FUZZ_CHECK(copilot.size() <= identity::kMaxCopilotRecords);
      for (std::size_t i = 0; i < copilot.size(); ++i) {
        check_record(copilot[i]);
        for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(copilot[j] != copilot[i]);
      }
      break;
    }
    case 3:
      (void)identity::plist_bundle_id_is(text, identity::kChatgptBundleId);
      if (auto host = identity::authority_host(text)) {
        FUZZ_CHECK(!host->empty());
        for (char c : *host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z') && c != ' ' && c != '\t' && c != '\n');
      }
      break;
    case 4: {
      FUZZ_CHECK(identity::base64url_decode(base64url(text)) == std::string(text));
      if (auto decoded = identity::base64url_decode(text)) FUZZ_CHECK(base64url(*decoded) == text);
      break;
    }
  }
  return 0;
}
