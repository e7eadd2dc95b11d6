#include "core/rdl/ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/time_text.h"

namespace rdl {
namespace ids {
namespace {

constexpr Uuid make(std::array<std::uint8_t, 16> b) { return Uuid{b}; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const Uuid kDnsNamespace = make({0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8});
const Uuid kUrlNamespace = make({0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8});
const Uuid kOidNamespace = make({0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8});

void system_random(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fprintf(stderr, "the system random source failed\n");
    std::abort();
  }
}

std::string to_text(const Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[id.bytes[i] >> 4]);
    out.push_back(kHex[id.bytes[i] & 0x0f]);
  }
  return out;
}

std::optional<Uuid> parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  std::size_t b = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return id;
}

Uuid uuid_v5(const Uuid& name_space, std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, name_space.bytes.data(), name_space.bytes.size()) == 1 &&
            EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 && EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len < 16) {
    std::fprintf(stderr, "SHA-1 is not available\n");
    std::abort();
  }
  Uuid id;
  for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = digest[i];
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x50);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

const Uuid& rdl_namespace() {
  static const Uuid ns = uuid_v5(kUrlNamespace, kRdlNamespaceUrl);
  return ns;
}

Uuid uuid_v7(const base::Clock& clock, const RandomFill& random) {
  std::int64_t ms = clock.now_ms();
  auto ts = static_cast<std::uint64_t>(ms < 0 ? 0 : ms) & 0xffff'ffff'ffffULL;
  Uuid id;
  random(std::span<std::uint8_t>(id.bytes.data() + 6, 10));
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ts >> (40 - 8 * i));
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x70);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

Uuid new_uuid_v7() { return uuid_v7(base::system_clock(), system_random); }

}  // namespace ids

namespace envelope {
namespace {

void append_escaped(std::string& out, std::string_view part) {
  for (char c : part) {
    if (c == '%') out += "%25";
    else if (c == '|') out += "%7C";
    else out.push_back(c);
  }
}

std::string hour_text(std::int64_t secs) {
  std::int64_t r = secs % 3600;
  // Floored to the hour; the few seconds whose hour lies below the 64-bit range keep the
  // lowest hour that is representable.
  __int128 hour = static_cast<__int128>(secs) - r - (r < 0 ? 3600 : 0);
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min() / 3600 * 3600;
  return usage::format_utc_timestamp(hour < kLowest ? kLowest : static_cast<std::int64_t>(hour));
}

std::string join_key(std::initializer_list<std::string_view> parts, std::int64_t secs) {
  std::string out;
  for (std::string_view p : parts) {
    append_escaped(out, p);
    out.push_back('|');
  }
  out += hour_text(secs);
  return out;
}

}  // namespace

std::string dedupe_key_parts1_hour(std::string_view part, std::int64_t secs) { return join_key({part}, secs); }

std::string dedupe_key_parts2_hour(std::string_view part1, std::string_view part2, std::int64_t secs) {
  return join_key({part1, part2}, secs);
}

std::string dedupe_key_parts4_hour(std::string_view part1, std::string_view part2, std::string_view part3,
                                   std::string_view part4, std::int64_t secs) {
  return join_key({part1, part2, part3, part4}, secs);
}

Uuid uuid_v5_chain(std::string_view event_type, std::string_view name) {
  return ids::uuid_v5(ids::uuid_v5(ids::rdl_namespace(), event_type), name);
}

Uuid uuid_v5_joined(std::string_view event_type, const std::vector<std::string>& parts) {
  std::string name;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) name.push_back('\x1f');
    name += parts[i];
  }
  return ids::uuid_v5(ids::uuid_v5(ids::kOidNamespace, event_type), name);
}

}  // namespace envelope
}  // namespace rdl
