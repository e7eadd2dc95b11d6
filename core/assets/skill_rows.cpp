#include "core/assets/skill_rows.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "core/assets/json_out.h"

namespace assets {
namespace {

std::string hex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

}  // namespace

SkillRow new_skill_row(std::string_view client, std::string_view name, std::string_view source,
                       const std::optional<std::string>& plugin_name, const std::optional<std::string>& plugin_marketplace,
                       const std::optional<std::string>& plugin_marketplace_source,
                       const std::optional<std::string>& path_hash, const std::optional<std::string>& content_hash) {
  SkillRow row;
  row.client = std::string(client);
  row.name = std::string(name);
  row.source = std::string(source);
  row.plugin_name = plugin_name;
  if (source == "plugin" && plugin_name) {
    row.plugin_marketplace = plugin_marketplace;
    row.plugin_marketplace_source = plugin_marketplace_source;
  }
  row.path_hash = path_hash;
  row.content_hash = content_hash;
  return row;
}

std::optional<std::string> folder_digest(std::vector<SkillFile> files) {
  if (files.size() > kMaxSkillFiles) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : files) total += bytes.size();
  if (total > kMaxSkillBytes) return std::nullopt;
  std::sort(files.begin(), files.end(), [](const SkillFile& a, const SkillFile& b) { return a.first < b.first; });

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (const auto& [path, bytes] : files) {
    // A path longer than 4 GiB cannot occur: paths are bounded far below that.
    const auto n = static_cast<std::uint32_t>(path.size());
    const unsigned char length[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    std::array<unsigned char, SHA256_DIGEST_LENGTH> content{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), content.data());
    if (EVP_DigestUpdate(ctx.get(), length, sizeof length) != 1 ||
        EVP_DigestUpdate(ctx.get(), path.data(), path.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), content.data(), content.size()) != 1)
      return std::nullopt;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &out_len) != 1) return std::nullopt;
  return hex(out, out_len);
}

std::string write_skill_row(const SkillRow& row) {
  std::string out;
  json_out::open(out, "client", row.client);
  json_out::member(out, "name", row.name);
  json_out::member(out, "source", row.source);
  json_out::optional(out, "plugin_name", row.plugin_name);
  json_out::optional(out, "plugin_marketplace", row.plugin_marketplace);
  json_out::optional(out, "plugin_marketplace_source", row.plugin_marketplace_source);
  json_out::optional(out, "path_hash", row.path_hash);
  json_out::optional(out, "content_hash", row.content_hash);
  out += '}';
  return out;
}

}  // namespace assets
