// The updater's record of what it knows between checks, installations and relaunches:
// `UpdateState`, one per process, empty at start and never saved.
//
// Each optional member has its own mutex, held only to copy, replace or take its value;
// no operation holds two of them. `relaunch_later` is an atomic flag. Two further cells
// keep the updater's work in order: a check outcome is applied only when no check that
// started later has had its outcome applied already, and one installation runs at a time.
// The service that reads and writes the record is app/ui/update/.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/feed.h"

namespace update {

// One available update, as the check found it in the feed.
struct UpdateRecord {
  std::string version;          // printed without a leading "v"
  SemVer semver;
  std::string running_version;  // what the check compared it with
  std::string download_url;
  std::string signature;        // Base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool operator==(const UpdateRecord&) const = default;
};

enum class InstallScope { PerUser, PerMachine };
std::string_view scope_name(InstallScope scope);  // "PerUser", "PerMachine"

class UpdateState {
 public:
  std::atomic<bool> relaunch_later{false};

  std::optional<UpdateRecord> copy_pending_update() const;
  std::optional<std::string> read_pending_version() const;
  void set_pending_update(std::optional<UpdateRecord> record);

  std::optional<std::string> read_installed_version() const;
  void set_installed_version(std::string version);

  std::optional<std::string> read_auto_attempted() const;
  void set_auto_attempted(std::optional<std::string> version);
  std::optional<std::string> take_auto_failed();
  void set_auto_failed(std::string version);

  // A number for a check that starts now; later checks get larger numbers.
  std::uint64_t begin_check();
  // True (and the check recorded as applied) unless a later-started check's outcome was
  // applied already.
  bool claim_outcome(std::uint64_t check);

  // The running copy's install scope, worked out by `compute` at the first call of the
  // process (callers that arrive meanwhile wait) and kept.
  InstallScope install_scope(const std::function<InstallScope()>& compute);

  // One installation at a time: false when one runs.
  bool try_begin_install();
  void end_install();

 private:
  mutable std::mutex pending_mu_;
  std::optional<UpdateRecord> pending_;
  mutable std::mutex installed_mu_;
  std::optional<std::string> installed_;
  mutable std::mutex attempted_mu_;
  std::optional<std::string> attempted_;
  mutable std::mutex failed_mu_;
  std::optional<std::string> failed_;
  std::atomic<std::uint64_t> next_check_{1};
  std::mutex applied_mu_;
  std::uint64_t applied_ = 0;
  std::atomic<bool> installing_{false};
  std::once_flag scope_once_;
  InstallScope scope_ = InstallScope::PerUser;
};

}  // namespace update
