#include "app/integration/hook_exe_trust/hook_exe_trust.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app/integration/config_write/config_write.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/device_key/crypto_util.h"

namespace hook_exe_trust {
namespace {

using tool_config::ManagedTool;
using Kind = tool_config::EditOutcome::Kind;

fs::path machine_hook(const tool_config::MachineRoots& roots) { return roots.program_files / "Morvenet" / "tarvik-hook"; }

std::optional<std::string> read_plain(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::UniqueFd f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether the root below which `path` lies may be used for it: Program Files first, then
// ProgramData; the profile never.
std::optional<fs::path> chain_root(const fs::path& path, const tool_config::MachineRoots& roots) {
  if (is_below(roots.program_files, path)) return roots.program_files;
  if (is_below(roots.program_data, path)) return roots.program_data;
  return std::nullopt;
}

bool remove_vetted(const fs::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// Writes `text` over the managed file the way every managed file changes: through a
// vetted temporary file, with the user's bytes kept aside before the agent's first change
// and given back when the content returns to them.
bool write_managed_file(const fs::path& root, const fs::path& file, const std::optional<std::string>& current,
                        const std::optional<std::string>& text, ManagedTool tool, const TrustedOwners& owners) {
  const fs::path folder = file.parent_path();
  const fs::path backup_path = file.string() + std::string(config_write::kBackupSuffix);
  auto backup = read_vetted_file(root, backup_path, owners);
  if (!backup) return false;
  const auto plan = config_write::plan_backup(current, *backup, text, tool);
  if (plan.keep && !*backup) {
    if (write_file_atomically(folder, backup_path, *plan.keep, accept_any, 0644) != WriteResult::written) return false;
  }
  if (plan.final_text) {
    if (write_file_atomically(folder, file, *plan.final_text, accept_any, 0644) != WriteResult::written) return false;
  } else if (!remove_vetted(file)) {
    return false;
  }
  if (plan.delete_backup) remove_vetted(backup_path);
  return true;
}

}  // namespace

std::optional<std::string> digest_identity(const fs::path& path) {
  auto bytes = read_plain(path);
  if (!bytes) return std::nullopt;
  const auto d = crypto_util::sha256(*bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (std::uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::optional<tool_config::MachineRoots> machine_roots() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir || !*pw.pw_dir)
    return std::nullopt;
  return tool_config::MachineRoots{"/opt", "/etc", pw.pw_dir};
}

Provisioned provision_machine_hook(const tool_config::MachineRoots& roots, const fs::path& program,
                                   const HookTrustPolicy& policy) {
  const fs::path folder = roots.program_files / "Morvenet";
  const fs::path target = machine_hook(roots);
  const fs::path source = program.parent_path() / "tarvik-hook";
  const auto& own = policy.own_identity;
  if (!own) return {};
  const auto source_identity = policy.signer(source);
  if (!source_identity || *source_identity != *own) return {};  // another signer: no fallback
  auto same_signer = [&](const fs::path& p) {
    const auto id = policy.signer(p);
    return id && *id == *own;
  };

  auto attempt = [&]() -> std::optional<Provisioned> {
    auto bytes = read_plain(source);
    if (!bytes) return std::nullopt;
    auto missing = check_folder_chain(roots.program_files, folder, policy.owners);
    if (!missing) return std::nullopt;
    if (missing->empty()) {
      auto existing = read_vetted_file(roots.program_files, target, policy.owners);
      if (!existing) return std::nullopt;
      if (*existing && **existing == *bytes && same_signer(target)) return Provisioned{target, false};
    }
    if (auto st = create_folders(*missing, policy.owners); !st) return std::nullopt;
    switch (write_file_atomically(folder, target, *bytes, same_signer, 0755)) {
      case WriteResult::written: return Provisioned{target, false};
      case WriteResult::refused:
        if (!missing->empty()) ::rmdir(folder.c_str());
        return Provisioned{};
      case WriteResult::failed: return std::nullopt;
    }
    return std::nullopt;
  };
  if (auto done = attempt()) return *done;
  // Fallback: a trusted copy already in place is still named, but the step failed.
  auto missing = check_folder_chain(roots.program_files, folder, policy.owners);
  if (!missing || !missing->empty()) return {};
  if (!open_vetted(roots.program_files, target, false, policy.owners)) return {};
  if (!same_signer(target)) return {};
  return {target, true};
}

bool edit_managed_file(ManagedTool tool, bool on, std::uint16_t port, const std::optional<std::string>& hook_path,
                       const tool_config::MachineRoots& roots, const TrustedOwners& owners) {
  const auto target = tool_config::machine_managed_file(tool, roots);
  if (target.per_user) return false;
  const auto root = chain_root(target.path, roots);
  if (!root || !target.path.has_parent_path()) return false;
  const fs::path parent = target.path.parent_path();
  auto missing = check_folder_chain(*root, parent, owners);
  if (!missing) return false;
  std::optional<std::string> current;
  if (missing->empty()) {
    auto read = read_vetted_file(*root, target.path, owners);
    if (!read) return false;
    current = std::move(*read);
    if (current && !base::utf8::valid(*current)) return false;
  }
  const auto outcome = tool_config::install_hooks(tool, current, on, port, hook_path);
  switch (outcome.kind) {
    case Kind::Changed:
      if (!create_folders(*missing, owners)) return false;
      return write_managed_file(*root, target.path, current, outcome.text, tool, owners);
    case Kind::Unchanged: return true;
    case Kind::Remove: {
      if (!write_managed_file(*root, target.path, current, std::nullopt, tool, owners)) return false;
      // The tool's folder held nothing but the agent's file: it goes with it (an rmdir,
      // so a folder with anything else in it stays; never the root itself).
      struct stat st {};
      if (parent != *root && ::lstat(target.path.c_str(), &st) != 0 && errno == ENOENT) ::rmdir(parent.c_str());
      return true;
    }
    case Kind::Error: return false;
  }
  return false;
}

bool json_contains_string(const base::Json& value, std::string_view search) {
  if (value.is_string()) return base::ascii::lower(value.get_ref<const std::string&>()).find(search) != std::string::npos;
  if (value.is_object()) {
    for (const auto& [k, v] : value.items())
      if (json_contains_string(v, search)) return true;
  } else if (value.is_array()) {
    for (const auto& v : value)
      if (json_contains_string(v, search)) return true;
  }
  return false;
}

bool scan_managed_files(const std::vector<ManagedTool>& tools, const tool_config::MachineRoots& roots,
                        std::string_view search) {
  for (ManagedTool tool : tools) {
    const auto target = tool_config::machine_managed_file(tool, roots);
    const auto root = chain_root(target.path, roots);
    if (!root) return true;
    struct stat st {};
    if (::lstat(target.path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return true;
    }
    if (!S_ISREG(st.st_mode)) return true;
    auto text = read_plain(target.path);
    if (!text || !base::utf8::valid(*text)) return true;
    auto parsed = base::parse_strict(*text);
    if (!parsed) return true;
    if (json_contains_string(*parsed, search)) return true;
  }
  return false;
}

int vet_machine_hook(const ElevatedRequest& request, bool elevated, const tool_config::MachineRoots& roots,
                     const fs::path& program, const HookTrustPolicy& policy) {
  if (!elevated) return 77;
  bool failed = false;
  if (request.apply) {
    std::optional<std::string> hook;
    bool needs_hook = false;
    for (ManagedTool t : request.runtimes) needs_hook = needs_hook || t != ManagedTool::Copilot;
    if (needs_hook) {
      const Provisioned p = provision_machine_hook(roots, program, policy);
      if (p.failed) failed = true;
      if (p.path && base::utf8::valid(p.path->string())) hook = p.path->string();
      else failed = true;
    }
    for (ManagedTool t : request.runtimes)
      if (!edit_managed_file(t, true, request.port, hook, roots, policy.owners)) failed = true;
    return failed ? 1 : 0;
  }
  for (ManagedTool t : request.runtimes)
    if (!edit_managed_file(t, false, 0, std::nullopt, roots, policy.owners)) failed = true;
  // Retire the machine-wide hook program once no managed file names it.
  const fs::path folder = roots.program_files / "Morvenet";
  auto missing = check_folder_chain(roots.program_files, folder, policy.owners);
  if (!missing) return 1;
  if (!missing->empty()) return failed ? 1 : 0;
  const fs::path target = machine_hook(roots);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) failed = true;
    return failed ? 1 : 0;
  }
  if (!S_ISREG(st.st_mode)) return 1;
  if (!base::utf8::valid(target.string())) return 1;
  const std::string search = base::ascii::lower(target.string());
  if (scan_managed_files({ManagedTool::ClaudeCode, ManagedTool::GeminiCli, ManagedTool::Copilot, ManagedTool::Cursor},
                         roots, search))
    return failed ? 1 : 0;
  if (::unlink(target.c_str()) != 0) return 1;
  ::rmdir(folder.c_str());
  return failed ? 1 : 0;
}

}  // namespace hook_exe_trust
