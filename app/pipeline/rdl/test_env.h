// A test fixture for the app side of the pipeline: a temporary state folder, an
// in-memory secret store, a fake clock and a deterministic random source installed as the
// pipeline's services, and every process-wide item reset before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "app/pipeline/rdl/queue_files.h"
#include "app/pipeline/rdl/slot.h"
#include "core/logging/logging.h"
#include "core/rdl/envelope.h"
#include "core/rdl/producer/test_support.h"

namespace rdl::testenv {

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rdl-pipeline-XXXXXX";
    root_ = mkdtemp(tmpl);
    state_ = root_ / "state";
    store_ = std::make_shared<secrets::MemorySecretStore>();
    sink_ = std::make_shared<logging::CapturingSink>();
    logging::install(sink_);
    reset_all();
    install(true);
  }

  void TearDown() override {
    reset_all();
    logging::uninstall();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Installs the services; `with_folder` false leaves the state folder unknown.
  void install(bool with_folder) {
    PipelineServices s;
    auto folder = state_;
    if (with_folder) s.state_dir = [folder] { return std::optional<std::filesystem::path>(folder); };
    else s.state_dir = [] { return std::optional<std::filesystem::path>(); };
    s.device_id = [this] { return device_id_; };
    s.org_id = [this] { return org_id_; };
    s.account_salt = [](const std::filesystem::path&) { return std::optional<std::string>(std::string(64, 'a')); };
    s.secret_store = store_;
    s.clock = &clock_;
    s.random = producer::fixture::counting_random();
    install_services(std::move(s));
  }

  static void reset_all() {
    {
      auto lock = lock_slot();
      close_producer(lock.slot());
      lock->clock_offset_ms = 0;
      lock->send_clock_anchor.reset();
      lock->logged_write_failures.clear();
      lock->queue_path.reset();
    }
    slot_detail::policy_applied_flag().store(false);
    context_detail::reset_for_tests();
    emit_detail::reset_for_tests();
    install_services(default_services());
  }

  // Ingestion on with every family, gate level activity with the all-classes switch, so
  // registered events of every level but content pass the stand-in gate.
  static void enable() {
    RedactionPolicy policy;
    policy.level = 4;
    store_redaction_policy(policy);
    set_account_flag(1);
    apply_policy_flags(producer::fixture::all_on());
  }

  static RdlEvent ev(std::string type, std::string collector = "otel.claude_code") {
    return envelope::new_event(type, collector, Surface::cli, 1'700'000'000'000);
  }

  std::filesystem::path queue_file() const { return state_ / "rdl-queue.bin"; }
  std::filesystem::path journal_file() const { return state_ / "rdl-queue.journal"; }
  std::filesystem::path corrupt_file() const { return state_ / "rdl-queue.corrupt"; }

  std::filesystem::path root_;
  std::filesystem::path state_;
  std::shared_ptr<secrets::MemorySecretStore> store_;
  std::shared_ptr<logging::CapturingSink> sink_;
  base::FakeClock clock_{1'700'000'000'000};
  std::optional<std::string> device_id_ = std::string("dev-1");
  std::optional<std::string> org_id_ = std::string("org-1");
};

}  // namespace rdl::testenv
