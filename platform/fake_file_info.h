// Test doubles of the file-information provider: version resources built from product
// names (in the VS_VERSIONINFO layout the readers parse), signer subjects and packages
// mapped by path and process id.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/file_info.h"

namespace platform::windows::file_info::testing {

inline std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = base::utf8::decode(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// One version block: key, type (1 text, 0 binary), value bytes and the value length
// field (units for text, bytes for binary), and its children.
struct VersionBlock {
  std::u16string key;
  std::uint16_t type = 1;
  std::vector<std::uint8_t> value;
  std::uint16_t value_length = 0;
  std::vector<VersionBlock> children;
};

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

inline std::vector<std::uint8_t> encode_block(const VersionBlock& b) {
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, b.value_length);
  put16(out, b.type);
  for (char16_t u : b.key) put16(out, static_cast<std::uint16_t>(u));
  put16(out, 0);
  pad4(out);
  out.insert(out.end(), b.value.begin(), b.value.end());
  for (const auto& child : b.children) {
    pad4(out);
    const auto bytes = encode_block(child);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out[0] = static_cast<std::uint8_t>(out.size() & 0xFF);
  out[1] = static_cast<std::uint8_t>(out.size() >> 8);
  return out;
}

// A text value (UTF-16 with its NUL; the length counts units).
inline VersionBlock text_block(std::string_view key, std::u16string value) {
  VersionBlock b;
  b.key = to_utf16(key);
  b.type = 1;
  value.push_back(0);
  for (char16_t u : value) put16(b.value, static_cast<std::uint16_t>(u));
  b.value_length = static_cast<std::uint16_t>(value.size());
  return b;
}

struct StringTable {
  std::uint16_t language = 0x0409;
  std::uint16_t code_page = 0x04B0;
  std::vector<std::pair<std::string, std::u16string>> strings;
};

// A whole version resource: the fixed file information, the string tables and, when
// given, the translation list (language in the low 16 bits of each entry).
inline std::vector<std::uint8_t> build_version_resource(const std::vector<StringTable>& tables,
                                                        const std::optional<std::vector<std::uint32_t>>& translations) {
  VersionBlock root;
  root.key = to_utf16("VS_VERSION_INFO");
  root.type = 0;
  root.value.assign(52, 0);
  root.value[0] = 0xBD;
  root.value[1] = 0x04;
  root.value[2] = 0xEF;
  root.value[3] = 0xFE;
  root.value_length = 52;
  VersionBlock sfi;
  sfi.key = to_utf16("StringFileInfo");
  for (const auto& t : tables) {
    char name[9];
    std::snprintf(name, sizeof name, "%04X%04X", static_cast<unsigned>(t.language), static_cast<unsigned>(t.code_page));
    VersionBlock table;
    table.key = to_utf16(name);
    for (const auto& [k, v] : t.strings) table.children.push_back(text_block(k, v));
    sfi.children.push_back(std::move(table));
  }
  root.children.push_back(std::move(sfi));
  if (translations) {
    VersionBlock vfi;
    vfi.key = to_utf16("VarFileInfo");
    VersionBlock var;
    var.key = to_utf16("Translation");
    var.type = 0;
    for (std::uint32_t e : *translations) {
      put16(var.value, static_cast<std::uint16_t>(e & 0xFFFF));
      put16(var.value, static_cast<std::uint16_t>(e >> 16));
    }
    var.value_length = static_cast<std::uint16_t>(var.value.size());
    vfi.children.push_back(std::move(var));
    root.children.push_back(std::move(vfi));
  }
  return encode_block(root);
}

// Product names and signers by path, packages by process id.
class FakeProvider final : public Provider {
 public:
  // A version resource with the product name in table 0409/04B0 (none: no resource) and
  // the signer subject (none: unsigned).
  void add(const fs::path& path, std::optional<std::string> product, std::optional<std::string> signer_subject) {
    std::lock_guard lock(mu_);
    if (product) {
      resources_[path.string()] = build_version_resource({StringTable{0x0409, 0x04B0, {{"ProductName", to_utf16(*product)}}}},
                                                         std::vector<std::uint32_t>{0x04B00409});
    } else {
      resources_.erase(path.string());
    }
    if (signer_subject) {
      signers_[path.string()] = *signer_subject;
    } else {
      signers_.erase(path.string());
    }
  }
  void set_resource(const fs::path& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mu_);
    resources_[path.string()] = std::move(bytes);
  }
  struct Package {
    std::string family;
    std::optional<std::string> full_name;
    int origin = 0;
    std::optional<std::string> install_path;
  };
  void set_package(std::uint32_t pid, Package package) {
    std::lock_guard lock(mu_);
    packages_[pid] = std::move(package);
  }

  std::optional<std::vector<std::uint8_t>> version_resource(const fs::path& path) override {
    ++version_reads;
    std::lock_guard lock(mu_);
    auto it = resources_.find(path.string());
    if (it == resources_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> signer_subject(const fs::path& path) override {
    ++signer_reads;
    std::lock_guard lock(mu_);
    auto it = signers_.find(path.string());
    if (it == signers_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> package_family_name(std::uint32_t pid) override {
    std::lock_guard lock(mu_);
    auto it = packages_.find(pid);
    if (it == packages_.end()) return std::nullopt;
    return it->second.family;
  }
  std::optional<std::string> package_full_name(std::uint32_t pid) override {
    ++full_name_asks;
    std::lock_guard lock(mu_);
    auto it = packages_.find(pid);
    if (it == packages_.end()) return std::nullopt;
    return it->second.full_name;
  }
  int package_origin(std::string_view full_name) override {
    std::lock_guard lock(mu_);
    for (const auto& [pid, p] : packages_)
      if (p.full_name && *p.full_name == full_name) return p.origin;
    return 0;
  }
  std::optional<std::string> package_install_path(std::string_view full_name) override {
    std::lock_guard lock(mu_);
    for (const auto& [pid, p] : packages_)
      if (p.full_name && *p.full_name == full_name) return p.install_path;
    return std::nullopt;
  }

  std::atomic<int> version_reads{0};
  std::atomic<int> signer_reads{0};
  std::atomic<int> full_name_asks{0};

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::uint8_t>> resources_;
  std::map<std::string, std::string> signers_;
  std::map<std::uint32_t, Package> packages_;
};

}  // namespace platform::windows::file_info::testing
