// Test helpers of the credentials modules: a temporary state folder with a secret file and
// a master key of its own, the fake Windows Hello, a keychain over both, and a capturing
// log sink. Header only; used by tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/account/secrets/keychain.h"
#include "app/account/secrets/secret_file.h"
#include "core/logging/logging.h"
#include "platform/presence.h"
#include "platform/secret_protect.h"

namespace credentials_testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = "/tmp/tarvik-credentials-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Installs a capturing sink at Debug for its lifetime.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<logging::CapturingSink>()) {
    logging::Config config = logging::agent_config();
    config.max_level = logging::Level::Debug;
    logging::install(sink_, config);
  }
  ~LogCapture() { logging::uninstall(); }
  logging::CapturingSink& sink() { return *sink_; }
  bool contains(std::string_view text) const { return sink_->contains(text); }

 private:
  std::shared_ptr<logging::CapturingSink> sink_;
};

// A state folder, a key folder, the secret file over them, a fake Windows Hello and a
// keychain over both.
struct SecretEnv {
  TempFolder tmp;
  fs::path state = tmp.path() / "state";
  secret_protect::MasterKeyProtector protector{tmp.path() / "keys", static_cast<std::uint32_t>(::geteuid())};
  base::FakeSleeper sleeper;
  secret_file::SecretFile file{secret_file::SecretFile::Options{[this] { return std::optional<fs::path>(state); },
                                                                &protector, &sleeper}};
  hello::FakeHello hello;
  keychain::Keychain chain{file, hello};

  SecretEnv() {
    fs::create_directories(state);
    ::chmod(state.c_str(), 0700);
    hello.set_availability(hello::HelloAvailability::device_not_present);
  }
  fs::path path(const char* name = "secrets.dat") const { return state / name; }
};

}  // namespace credentials_testing
