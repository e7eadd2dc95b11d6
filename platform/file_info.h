// What an executable or a running process is: its image path and package names, the
// product name of its version resource, the publisher of its signature, and from these
// the application identity by which the AI app catalogue recognises it.
//
// The operating system's part is a `Provider`: version resources, signature subjects and
// packages. Linux has none of them, so `linux_provider()` answers none throughout (a
// process image still comes from /proc); tests hand in fakes (platform/fake_file_info.h).
// The version resource is read by the pure functions below over its bytes (the
// VS_VERSIONINFO block layout), so every lookup rule works the same whoever supplies it.
// The catalogue's matching rules come in as a `Catalogue` (the desktop agent installs one
// over core/catalog); without one, no publisher is derived and no identity is built.
//
// Reading a version resource and checking a signature are slow, so both facts are cached
// per executable path: 512 entries, least recently used evicted, an entry valid while the
// file's modification time and size are unchanged. Nothing here reports an error: every
// failure is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows::file_info {

namespace fs = std::filesystem;

struct ProcessImage {
  fs::path image_path;
  std::optional<std::string> package_family_name;  // packaged processes only
  std::optional<std::string> package_full_name;    // packaged processes only
  bool operator==(const ProcessImage&) const = default;
};

struct VersionAndSigner {
  std::optional<std::string> product_name;  // trimmed, never empty
  std::optional<std::string> signer_publisher;
  bool operator==(const VersionAndSigner&) const = default;
};

struct AppIdentity {
  std::string name;
  std::optional<std::string> publisher;
  bool operator==(const AppIdentity&) const = default;
};

struct ProcessDescription {
  std::string identity_name;
  std::optional<std::string> identity_publisher;
  std::optional<std::string> product_name;
  std::uint32_t process_id = 0;
  bool operator==(const ProcessDescription&) const = default;
};

inline constexpr std::size_t kVersionCacheCapacity = 512;
inline constexpr std::size_t kMaxVersionResourceBytes = 1'048'576;
// Lengths in UTF-16 units (without the NUL) above which a name or path is not taken.
inline constexpr std::size_t kMaxImagePathUnits = 32'767;
inline constexpr std::size_t kMaxPackageNameUnits = 1'023;
inline constexpr std::size_t kMaxPackagePathUnits = 32'767;

// What the operating system tells about executables and packages.
class Provider {
 public:
  virtual ~Provider() = default;
  // The file's version resource (a VS_VERSIONINFO block), or none.
  virtual std::optional<std::vector<std::uint8_t>> version_resource(const fs::path& path) = 0;
  // The subject of the certificate that signed the file, as X.500 text, when the file's
  // signature verifies; none otherwise.
  virtual std::optional<std::string> signer_subject(const fs::path& path) = 0;
  // The package family and full name of a packaged process; none for others.
  virtual std::optional<std::string> package_family_name(std::uint32_t pid) = 0;
  virtual std::optional<std::string> package_full_name(std::uint32_t pid) = 0;
  // The package origin (0 unknown ... 6 line of business) and install folder of a package.
  virtual int package_origin(std::string_view full_name) = 0;
  virtual std::optional<std::string> package_install_path(std::string_view full_name) = 0;
};

// The provider of this platform: no version resources, signatures or packages.
std::shared_ptr<Provider> linux_provider();

// The catalogue's rules that identities are built with (see core/catalog/match.h).
class Catalogue {
 public:
  virtual ~Catalogue() = default;
  // catalog::publisher_from_subject
  virtual std::optional<std::string> publisher_from_subject(std::string_view subject) const = 0;
  // catalog::slug_by_package_family
  virtual std::optional<std::string> slug_by_package_family(std::string_view path,
                                                            std::optional<std::string_view> publisher) const = 0;
  // catalog::match_package_family_name
  virtual AppIdentity match_package_family_name(std::optional<std::string_view> candidate,
                                                std::optional<std::string_view> product_name,
                                                std::string_view file_name,
                                                std::optional<std::string_view> publisher) const = 0;
  // Whether catalog::find_app_by_name_and_publisher finds an app.
  virtual bool has_app(std::string_view name, std::optional<std::string_view> publisher) const = 0;
  // catalog::match_installed_app
  virtual std::optional<std::string> match_installed_app(std::string_view family, int origin,
                                                         std::optional<std::string_view> signer_publisher,
                                                         std::string_view image_path,
                                                         std::optional<std::string_view> install_path) const = 0;
};

// --- the version resource, read as VerQueryValue does ---

// The value of `sub_block` ("\" for the root's value; "\A\B" walks child blocks whose keys
// match without regard to ASCII case): count x element_size bytes, where count is the
// block's value length (units for text values, bytes for binary ones). None when the
// block is missing, the layout is damaged or the value would reach past the data.
std::optional<std::vector<std::uint8_t>> query_version_value(std::span<const std::uint8_t> data,
                                                             std::string_view sub_block, std::size_t element_size);

// The product name: the translations of "\VarFileInfo\Translation" (language in the low
// 16 bits), then 0409/04B0 and 0409/04E4; the first "\StringFileInfo\LLLLCCCC\ProductName"
// that is valid UTF-16 and not blank after trimming white space.
std::optional<std::string> product_name_from_resource(std::span<const std::uint8_t> data);

// --- the facts, with the version cache ---

class FileInfo {
 public:
  explicit FileInfo(std::shared_ptr<Provider> provider, std::shared_ptr<const Catalogue> catalogue = nullptr,
                    std::size_t capacity = kVersionCacheCapacity);

  // The executable (readlink /proc/<pid>/exe) and, from the provider, the package names
  // (the full name is asked only when a family name was found).
  std::optional<ProcessImage> process_image(std::uint32_t pid) const;
  std::optional<fs::path> process_image_path(std::uint32_t pid) const;
  // None when the path (links followed) is not a regular file.
  std::optional<VersionAndSigner> read_version_info(const fs::path& path);
  // None without a file name, without a version look-up or without a catalogue.
  std::optional<AppIdentity> identify_executable(const fs::path& path);
  // None for a pid of 2^31 or more, without an image or without a catalogue.
  std::optional<ProcessDescription> describe_process(std::uint32_t pid);
  std::optional<std::string> unpackaged_app_candidate(const fs::path& path, std::string_view file_name,
                                                      const VersionAndSigner& facts) const;
  // The signer subject's bytes (X.500 text), or none.
  std::optional<std::vector<std::uint8_t>> signer_subject(const fs::path& path) const;
  // 0 to 6; 0 when unknown or for a name with a NUL.
  int package_origin(std::string_view full_name) const;

  void set_catalogue(std::shared_ptr<const Catalogue> catalogue);
  std::size_t cache_size() const;

 private:
  struct Entry {
    std::optional<std::string> product_name;
    std::optional<std::string> signer_publisher;
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t last_use = 0;
  };
  std::shared_ptr<const Catalogue> catalogue() const;

  std::shared_ptr<Provider> provider_;
  mutable std::mutex mu_;  // guards the cache, the counter and the catalogue pointer
  std::shared_ptr<const Catalogue> catalogue_;
  std::size_t capacity_;
  std::uint64_t counter_ = 0;
  std::map<std::string, Entry> cache_;
};

// The process's instance: the Linux provider and the installed catalogue.
FileInfo& process();
// Installs the catalogue of the process's instance (its cache is emptied).
void install_catalogue(std::shared_ptr<const Catalogue> catalogue);

std::optional<ProcessImage> process_image(std::uint32_t pid);
std::optional<fs::path> process_image_path(std::uint32_t pid);
std::optional<VersionAndSigner> read_version_info(const fs::path& path);
std::optional<AppIdentity> identify_executable(const fs::path& path);
std::optional<ProcessDescription> describe_process(std::uint32_t pid);
int package_origin(std::string_view full_name);

}  // namespace platform::windows::file_info

namespace platform::windows::util {

// The subject of the certificate that signed the file at `path` (the process's provider),
// or none when the file is unsigned or its signature does not verify.
std::optional<std::vector<std::uint8_t>> authenticode_signer_subject(const std::filesystem::path& path);

}  // namespace platform::windows::util
