// Helpers of the platform tests: temporary folders, environment overrides, running a
// check as another user, running a program.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

namespace fs = std::filesystem;

// A fresh folder below /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/tarvik-platform-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or, with none, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs `check` in a child process dropped to `uid` (group `uid` too, no supplementary
// groups). The check answers an empty text on success, else what went wrong. Returns
// that text, or a description of how the child ended otherwise.
inline std::string run_as_user(unsigned uid, const std::function<std::string()>& check) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
      std::fprintf(stderr, "could not drop to uid %u\n", uid);
      ::_exit(3);
    }
    std::string problem = check();
    if (!problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      std::fflush(stderr);
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status)) return "the child exited with " + std::to_string(WEXITSTATUS(status)) + " (see its stderr)";
  return "the child ended by signal " + std::to_string(WTERMSIG(status));
}

// Runs a program (searched in PATH) with arguments, without a shell; its exit code, or
// -1 when it could not be run.
inline int run_program(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// True when the path carries a POSIX access ACL or a default ACL.
inline bool has_acl(const fs::path& p) {
  return ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 ||
         ::getxattr(p.c_str(), "system.posix_acl_default", nullptr, 0) >= 0;
}

// Permission bits of the path itself (a link is not followed).
inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return st.st_mode & 07777;
}

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace platform::testing
