// Helpers of the updater's tests: a temporary folder, minisign keys and signatures made
// by the real minisign program, and packages made by the real tar.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/device_key/crypto_util.h"

namespace update::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarvik-update-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a fixed command line of the test (paths quoted by the caller); true on exit 0.
inline bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_all(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string b64(std::string_view text) { return crypto_util::base64_encode(crypto_util::as_bytes(text)); }

// A key pair without a password in `dir`; the public key file's Base64 text.
struct Keys {
  fs::path secret;
  std::string public_b64;
};
inline Keys make_keys(const fs::path& dir, const std::string& name = "key") {
  Keys k;
  k.secret = dir / (name + ".sec");
  const fs::path pub = dir / (name + ".pub");
  EXPECT_TRUE(sh("minisign -G -W -f -p " + quote(pub.string()) + " -s " + quote(k.secret.string())));
  k.public_b64 = b64(read_all(pub));
  return k;
}

// The Base64 text of the signature file of `file`: "ED" (hashed) or, with legacy, "Ed".
inline std::string sign(const Keys& keys, const fs::path& file, bool legacy = false) {
  const fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  EXPECT_TRUE(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(keys.secret.string()) + " -m " +
                 quote(file.string()) + " -x " + quote(sig.string())));
  return b64(read_all(sig));
}

// A package of an install folder holding manifest.json and the program files.
inline fs::path make_package(const fs::path& dir, const std::string& version,
                             const std::string& program = "tarvik_desktop") {
  const fs::path root = dir / ("tree-" + version);
  write_all(root / "manifest.json", R"({"name":"tarvik-desktop","version":")" + version + "\"}");
  write_all(root / program, "#!/bin/sh\necho " + version + "\n");
  fs::permissions(root / program, fs::perms::owner_all);
  write_all(root / "lib" / "data.txt", "data of " + version + "\n");
  const fs::path pkg = dir / ("package-" + version + ".tar.gz");
  EXPECT_TRUE(sh("tar -C " + quote(root.string()) + " -czf " + quote(pkg.string()) + " ."));
  return pkg;
}

}  // namespace update::testing
