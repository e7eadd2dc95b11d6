#include "app/observe/cli_scan/probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "core/cli_detect/pe_header.h"
#include "platform/file_info.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace cli_scan {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_header(const std::string& path) {
  std::vector<std::uint8_t> out;
  // Non-blocking, so that a FIFO under an executable's name cannot stall the scan.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return out;
  platform::UniqueFd owned(fd);
  out.resize(kHeaderBytes);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

class LinuxProbe final : public ProcessProbe {
 public:
  std::optional<std::string> image_path(std::uint32_t pid) override {
    auto p = platform::process::process_image_path(pid);
    if (!p || !base::utf8::valid(p->native())) return std::nullopt;
    return p->native();
  }
  std::optional<std::vector<std::string>> arguments(std::uint32_t pid) override {
    auto args = platform::windows::util::process_command_line(pid);
    if (!args) return std::nullopt;
    if (!args->empty()) args->erase(args->begin());
    return args;
  }
  std::vector<std::uint8_t> module_header(std::uint32_t pid) override {
    return read_header("/proc/" + std::to_string(pid) + "/exe");
  }
  std::vector<std::uint8_t> file_header(const std::string& path) override { return read_header(path); }
  bool has_signer(const std::string& path) override {
    const auto info = platform::windows::file_info::read_version_info(path);
    return info && info->signer_publisher.has_value();
  }
  std::optional<ProcessName> describe(std::uint32_t pid) override {
    if (auto d = platform::windows::file_info::describe_process(pid))
      return ProcessName{d->identity_name, d->identity_publisher};
    auto image = image_path(pid);
    if (!image) return std::nullopt;
    return ProcessName{fs::path(*image).filename().native(), std::nullopt};
  }
  std::optional<std::string> resolve(const std::string& path) override {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec || !base::utf8::valid(canonical.native())) return std::nullopt;
    return canonical.native();
  }
};

}  // namespace

std::shared_ptr<ProcessProbe> linux_process_probe() { return std::make_shared<LinuxProbe>(); }

int file_is_gui_pe(ProcessProbe& probe, const std::string& path) {
  return pe_subsystem_is_gui(probe.file_header(path));
}
int process_is_gui_pe(ProcessProbe& probe, std::uint32_t pid) { return pe_subsystem_is_gui(probe.module_header(pid)); }
bool file_has_signer(ProcessProbe& probe, const std::string& path) { return probe.has_signer(path); }

}  // namespace cli_scan
