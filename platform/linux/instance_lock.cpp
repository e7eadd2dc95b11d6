#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/files.h"

namespace platform::instance_lock {
namespace {

enum class Step { acquired, busy, failed };

struct Attempt {
  Step step = Step::failed;
  HeldLock lock;
  std::string error;
};

// The failure of one step, naming the file or folder it was about: "<what> <path>: <reason>".
Attempt failed(std::string_view what, const std::filesystem::path& path, const platform::Error& e) {
  Attempt a;
  a.step = Step::failed;
  a.error = std::string(what) + " " + path.string() + ": " + e.message;
  return a;
}

// Creates the file below the root, or opens it when it exists already.
platform::Result<UniqueFd> create_or_open(const std::filesystem::path& root, const std::filesystem::path& target) {
  auto created = owner_only_fs::create_file_below_root(root, target);
  if (created) return created;
  if (!created.error().is_already_exists()) return created;
  return owner_only_fs::open_file_below_root(root, target, owner_only_fs::Access::read_write);
}

// One attempt: the mutex file first, then the byte lock.
Attempt attempt_once(const Params& p, const std::filesystem::path& mutex_path, const std::filesystem::path& lock_path) {
  const std::filesystem::path folder = lock_path.parent_path();
  if (folder.empty())
    return failed("the lock file", lock_path, platform::fail(ErrorKind::invalid_input, "it has no folder").error());
  if (auto st = owner_only_fs::ensure_owner_only_folder(folder, folder); !st)
    return failed("the state folder", folder, st.error());

  auto mutex_fd = create_or_open(p.runtime_dir, mutex_path);
  if (!mutex_fd) return failed("the mutex file", mutex_path, mutex_fd.error());
  int rc;
  do {
    rc = ::flock(mutex_fd->get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return Attempt{Step::busy, {}, {}};
    return failed("the mutex file", mutex_path, platform::last_os_error().error());
  }

  // This process now holds the mutex.
  auto file_fd = create_or_open(folder, lock_path);
  if (!file_fd) return failed("the lock file", lock_path, file_fd.error());  // closing mutex_fd releases the mutex
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  do {
    rc = ::fcntl(file_fd->get(), F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EAGAIN || errno == EACCES) return Attempt{Step::busy, {}, {}};
    return failed("the lock file", lock_path, platform::last_os_error().error());
  }
  Attempt a;
  a.step = Step::acquired;
  a.lock.mutex_fd = std::move(*mutex_fd);
  a.lock.file_fd = std::move(*file_fd);
  return a;
}

}  // namespace

std::string mutex_file_name(const std::string& object_name) { return object_name + ".mutex"; }

Outcome take(const Params& p) {
  const base::Clock& clock = p.clock ? *p.clock : base::system_clock();
  base::Sleeper& sleeper = p.sleeper ? *p.sleeper : base::real_sleeper();
  const std::filesystem::path mutex_path = p.runtime_dir / mutex_file_name(p.object_name);
  const std::filesystem::path lock_path = p.state_dir / kLockFileName;
  const std::int64_t deadline = clock.monotonic_ms() + p.deadline_ms;
  Outcome out;
  for (;;) {
    ++out.attempts;
    Attempt a = attempt_once(p, mutex_path, lock_path);
    if (a.step == Step::acquired) {
      out.result = InstanceLockResult::Acquired;
      out.lock = std::move(a.lock);
      return out;
    }
    if (a.step == Step::failed) {
      out.result = InstanceLockResult::Failed;
      out.error = std::move(a.error);
      return out;
    }
    if (clock.monotonic_ms() >= deadline) {
      out.result = InstanceLockResult::AlreadyRunning;
      return out;
    }
    sleeper.sleep_ms(p.pause_ms, nullptr);
  }
}

}  // namespace platform::instance_lock
