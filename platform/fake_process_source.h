// An in-memory process source for tests of the sensors: the test sets the entries of the
// next snapshot, or makes it fail. Its shared list is the same object from one `set` to
// the next, as a sweep's is while nothing changes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_source.h"

namespace platform::processes::testing {

class FakeProcessSource final : public ProcessSource {
 public:
  explicit FakeProcessSource(std::uint32_t session = 7, std::uint32_t pid = 1) : session_(session), pid_(pid) {}

  void set(std::vector<ProcessEntry> entries) {
    std::lock_guard lock(mu_);
    entries_ = std::move(entries);
    shared_ = nullptr;
    fail_ = false;
  }
  void fail() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }
  int snapshots() const {
    std::lock_guard lock(mu_);
    return snapshots_;
  }

  Result<std::vector<ProcessEntry>> snapshot() override {
    std::lock_guard lock(mu_);
    ++snapshots_;
    if (fail_) return platform::fail(ErrorKind::other, "the process list could not be read");
    return entries_;
  }
  Result<ProcessList> shared_snapshot() override {
    std::lock_guard lock(mu_);
    ++snapshots_;
    if (fail_) return platform::fail(ErrorKind::other, "the process list could not be read");
    if (!shared_) shared_ = std::make_shared<const std::vector<ProcessEntry>>(entries_);
    return shared_;
  }
  Result<ProcessList> recent_shared_snapshot(std::int64_t) override { return shared_snapshot(); }
  // What read(pid) answers from now on instead of the snapshot's entry (none: gone).
  void set_reread(std::uint32_t pid, std::optional<ProcessEntry> entry) {
    std::lock_guard lock(mu_);
    rereads_[pid] = std::move(entry);
  }
  std::optional<ProcessEntry> read(std::uint32_t pid) override {
    std::lock_guard lock(mu_);
    if (auto it = rereads_.find(pid); it != rereads_.end()) return it->second;
    for (const auto& e : entries_)
      if (e.pid == pid) return e;
    return std::nullopt;
  }
  std::uint32_t own_session_id() override { return session_; }
  std::uint32_t own_pid() override { return pid_; }

  // An entry of the agent's session.
  ProcessEntry entry(std::uint32_t pid, std::string name, std::uint32_t parent = 1) const {
    ProcessEntry e;
    e.pid = pid;
    e.parent_pid = parent;
    e.session_id = session_;
    e.started_as = name;
    e.image_name = std::move(name);
    return e;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ProcessEntry> entries_;
  ProcessList shared_;  // of entries_, made on the first ask after `set`
  std::map<std::uint32_t, std::optional<ProcessEntry>> rereads_;
  bool fail_ = false;
  int snapshots_ = 0;
  std::uint32_t session_;
  std::uint32_t pid_;
};

// One process of a fake /proc tree below `root` (tests and benchmarks of the /proc reader).
struct FakeProcEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 1;
  std::uint64_t start_ticks = 100;
  std::uint32_t uid = 0;
  std::optional<std::uint32_t> session = 1;  // none: no sessionid file
  std::string comm;
  std::string cmdline;  // NUL-separated arguments
  std::string exe;      // link target; empty: no link
  std::optional<std::uint32_t> tgid = std::nullopt;  // a "Tgid:" line in status; a thread's folder when not `pid`
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void write_fake_proc_entry(const std::filesystem::path& root, const FakeProcEntry& e) {
  const auto dir = root / std::to_string(e.pid);
  std::filesystem::create_directories(dir);
  write_text(dir / "stat", std::to_string(e.pid) + " (" + e.comm + ") S " + std::to_string(e.parent_pid) +
                               " 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(e.start_ticks) +
                               " 1000 100 18446744073709551615\n");
  write_text(dir / "status", "Name:\t" + e.comm + "\nUmask:\t0022\nState:\tS (sleeping)\n" +
                                 (e.tgid ? "Tgid:\t" + std::to_string(*e.tgid) + "\n" : std::string()) + "Uid:\t" +
                                 std::to_string(e.uid) + "\t" + std::to_string(e.uid) + "\t0\t0\nGid:\t0\n");
  write_text(dir / "comm", e.comm + "\n");
  write_text(dir / "cmdline", e.cmdline);
  if (e.session) write_text(dir / "sessionid", std::to_string(*e.session));
  std::error_code ec;
  std::filesystem::remove(dir / "exe", ec);
  if (!e.exe.empty()) std::filesystem::create_symlink(e.exe, dir / "exe");
}

inline void write_fake_boot_time(const std::filesystem::path& root, std::uint64_t btime) {
  std::filesystem::create_directories(root);
  write_text(root / "stat", "cpu  1 2 3 4\nbtime " + std::to_string(btime) + "\nprocesses 5\n");
}

}  // namespace platform::processes::testing
