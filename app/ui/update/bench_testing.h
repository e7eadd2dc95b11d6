// The fixture of the updater's tests: the loopback feed server, a key pair, an install
// folder holding version 0.1.129 and a captured log.
#pragma once

#include "app/ui/update/update_fixture_testing.h"

namespace update::testing {

class UpdaterBench : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<logging::CapturingSink>();
    logging::install(sink_);
    write_all(install_ / "tarvik_desktop", "#!/bin/sh\necho 0.1.129\n");
    fs::permissions(install_ / "tarvik_desktop", fs::perms::owner_all);
    write_all(install_ / "manifest.json", R"({"name":"tarvik-desktop","version":"0.1.129"})");
    write_all(install_ / "lib" / "old.txt", "old\n");
  }
  void TearDown() override {
    updater_.reset();
    logging::uninstall();
  }

  Settings settings() {
    Settings s;
    s.endpoints = {server_.url("/latest.json")};
    s.pubkey = keys_.public_b64;
    s.running_version = "0.1.129";
    s.ca_file = server_.ca_file;
    s.install_dir = install_;
    s.download_low_speed_seconds = 1;
    return s;
  }
  Updater& make(Settings s, std::optional<fs::path> exe = std::nullopt) {
    updater_ = std::make_unique<Updater>(state_, std::move(s), recording_ports(rec_, exe.value_or(install_ / "tarvik_desktop")));
    return *updater_;
  }
  Updater& make() { return make(settings()); }

  // Serves a signed package of `version` at /pkg/<version> and the feed naming it.
  std::string serve_update(const std::string& version, bool legacy = false, const std::string& manifest_version = "") {
    const fs::path pkgdir = dir_.path() / ("pkg-" + version + (legacy ? "-l" : ""));
    fs::create_directories(pkgdir);
    const fs::path pkg = make_package(pkgdir, manifest_version.empty() ? version : manifest_version);
    const std::string sig = sign(keys_, pkg, legacy);
    server_.set("/pkg/" + version, Answer{200, read_all(pkg), "application/octet-stream"});
    server_.set("/latest.json", Answer{200, feed_json(version, server_.url("/pkg/" + version), sig)});
    return sig;
  }

  // The pending update after one periodic check.
  std::optional<UpdateRecord> check_once() {
    updater_->run_check();
    return state_.copy_pending_update();
  }

  bool logged(std::string_view text) const { return sink_->contains(text); }
  std::vector<std::string> staging_folders() const { return names_with_prefix(install_.parent_path(), ".morvenet.update-"); }

  TempDir dir_;
  FeedServer server_{dir_.path()};
  Keys keys_ = make_keys(dir_.path());
  fs::path install_ = dir_.path() / "apps" / "morvenet";
  Recorded rec_;
  UpdateState state_;
  std::shared_ptr<logging::CapturingSink> sink_;
  std::unique_ptr<Updater> updater_;
};

}  // namespace update::testing
