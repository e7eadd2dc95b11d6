// A process probe for tests and benchmarks: facts set per pid and per path, or read from a
// fake /proc tree (its `exe` links and `cmdline` files) below a root.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/observe/cli_scan/probe.h"

namespace cli_scan::testing {

class FakeProbe final : public ProcessProbe {
 public:
  // With a root, pids not set below are read from <root>/<pid>/exe and cmdline.
  explicit FakeProbe(std::optional<std::filesystem::path> proc_root = std::nullopt) : root_(std::move(proc_root)) {}

  std::map<std::uint32_t, std::string> images;
  std::map<std::uint32_t, std::vector<std::string>> args;
  std::map<std::uint32_t, std::vector<std::uint8_t>> modules;
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::set<std::string> signed_files;
  std::map<std::uint32_t, ProcessName> names;
  std::map<std::string, std::string> resolved;

  std::optional<std::string> image_path(std::uint32_t pid) override {
    if (auto it = images.find(pid); it != images.end()) return it->second;
    if (!root_) return std::nullopt;
    std::error_code ec;
    auto target = std::filesystem::read_symlink(*root_ / std::to_string(pid) / "exe", ec);
    if (ec) return std::nullopt;
    return target.native();
  }
  std::optional<std::vector<std::string>> arguments(std::uint32_t pid) override {
    if (auto it = args.find(pid); it != args.end()) return it->second;
    if (!root_) return std::nullopt;
    std::ifstream in(*root_ / std::to_string(pid) / "cmdline", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\0') continue;
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    if (!out.empty()) out.erase(out.begin());
    return out;
  }
  std::vector<std::uint8_t> module_header(std::uint32_t pid) override {
    auto it = modules.find(pid);
    return it == modules.end() ? std::vector<std::uint8_t>{} : it->second;
  }
  std::vector<std::uint8_t> file_header(const std::string& path) override {
    auto it = files.find(path);
    return it == files.end() ? std::vector<std::uint8_t>{} : it->second;
  }
  bool has_signer(const std::string& path) override { return signed_files.contains(path); }
  std::optional<ProcessName> describe(std::uint32_t pid) override {
    if (auto it = names.find(pid); it != names.end()) return it->second;
    auto image = image_path(pid);
    if (!image) return std::nullopt;
    return ProcessName{std::filesystem::path(*image).filename().native(), std::nullopt};
  }
  std::optional<std::string> resolve(const std::string& path) override {
    if (auto it = resolved.find(path); it != resolved.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::optional<std::filesystem::path> root_;
};

// The first bytes of a PE image of `subsystem` (2: GUI, 3: console).
inline std::vector<std::uint8_t> pe_header(std::uint16_t subsystem) {
  std::vector<std::uint8_t> b(512, 0);
  b[0] = 'M', b[1] = 'Z', b[0x3C] = 64;
  b[64] = 'P', b[65] = 'E';
  b[64 + 20] = 240;
  b[64 + 24] = 0x0B, b[64 + 25] = 0x02;
  b[64 + 92] = static_cast<std::uint8_t>(subsystem);
  return b;
}

}  // namespace cli_scan::testing
