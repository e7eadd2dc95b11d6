// What the command-line tool scan learns of a running process besides the process list
// (platform/process_source.h): its image path, its arguments, the first bytes of its
// image as loaded and on disk, whether the image carries a signer, the name and publisher
// by which the catalogue knows it, and the resolved path of an absolute argument. The
// Linux probe reads /proc and the files; tests give a probe over a fake tree
// (cli_scan_testing.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli_scan {

inline constexpr std::size_t kHeaderBytes = 4096;

struct ProcessName {
  std::string name;
  std::optional<std::string> publisher;
};

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  // The executable's path when it can be read and is valid UTF-8.
  virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;
  // argv[1..] (UTF-8, ill-formed bytes replaced); none when unreadable.
  virtual std::optional<std::vector<std::string>> arguments(std::uint32_t pid) = 0;
  // At most kHeaderBytes of the main module as loaded (empty when unreadable).
  virtual std::vector<std::uint8_t> module_header(std::uint32_t pid) = 0;
  // At most kHeaderBytes from the start of the file (empty when unreadable).
  virtual std::vector<std::uint8_t> file_header(const std::string& path) = 0;
  // True when the file's signature names a signer.
  virtual bool has_signer(const std::string& path) = 0;
  // The name and publisher the catalogue matches a process by; none when unknown.
  virtual std::optional<ProcessName> describe(std::uint32_t pid) = 0;
  // The canonical path of an absolute path (links resolved), when it exists and is UTF-8.
  virtual std::optional<std::string> resolve(const std::string& path) = 0;
};

// /proc and the file system. On Linux the loaded image is the file /proc/<pid>/exe names,
// the file-information provider knows no signer, and a process is described by its
// image's file name (the catalogue's Linux executables), without publisher.
std::shared_ptr<ProcessProbe> linux_process_probe();

// The header test of each (core/cli_detect/pe_header.h): 1 GUI, 0 other, 2 unreadable.
int file_is_gui_pe(ProcessProbe& probe, const std::string& path);
int process_is_gui_pe(ProcessProbe& probe, std::uint32_t pid);
// ProcessProbe::has_signer
bool file_has_signer(ProcessProbe& probe, const std::string& path);

}  // namespace cli_scan
