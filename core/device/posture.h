// The posture document: what the posture probe (platform/posture.h) prints about the
// machine, read into typed sections, and the posture status that the platform
// capabilities show for `device_posture`. The device facts made from it are facts.h; the
// builder that runs the probe and caches the identity is app/observe/device_info/.
//
// The document is one JSON object {"v":1,"sources":{...}} with fourteen sections (and
// `screen_lock`, which the posture status does not count). Each section is
// {"status":"ok","value":{...}}, {"status":"denied"} or {"status":"error"}; a section
// fails alone, so a refused or broken source never spoils the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

enum class SectionStatus : std::uint8_t { ok, denied, error };

// One section's outcome: `value` is set exactly when the status is ok.
template <class Record>
struct PostureSection {
  SectionStatus status = SectionStatus::error;
  std::optional<Record> value;
  bool ok() const { return status == SectionStatus::ok && value.has_value(); }
  bool operator==(const PostureSection&) const = default;
};

struct Bios {
  std::optional<std::string> serial_number;
  bool operator==(const Bios&) const = default;
};
struct Product {
  std::optional<std::string> uuid;
  bool operator==(const Product&) const = default;
};
struct ComputerSystem {
  std::optional<std::string> dns_host_name, name, manufacturer, model;
  std::optional<std::uint64_t> total_physical_memory;
  bool operator==(const ComputerSystem&) const = default;
};
struct Processor {
  std::optional<std::string> name;
  std::optional<std::uint32_t> cores;
  std::optional<std::uint32_t> architecture;  // 9 x86_64, 12 arm64, 0 x86, 5 arm
  bool operator==(const Processor&) const = default;
};
struct Os {
  std::optional<std::string> caption, version, current_build;
  std::optional<std::int64_t> last_boot_unix;
  bool operator==(const Os&) const = default;
};
struct Disks {
  std::vector<std::uint64_t> sizes;
  bool operator==(const Disks&) const = default;
};
struct Adapter {
  std::optional<std::string> name, media, mac;
  bool primary = false;
  bool operator==(const Adapter&) const = default;
};
struct Adapters {
  std::vector<Adapter> adapters;
  bool operator==(const Adapters&) const = default;
};
// Disk encryption of the system volume: 1 encrypted, 0 not.
struct BitLocker {
  std::optional<std::int64_t> protection_status;
  bool operator==(const BitLocker&) const = default;
};
struct SecureBoot {
  std::optional<bool> enabled;
  bool operator==(const SecureBoot&) const = default;
};
// The on-access malware scanner.
struct Defender {
  std::optional<bool> realtime_protection;
  bool operator==(const Defender&) const = default;
};
struct Firewall {
  std::vector<bool> profiles;
  bool operator==(const Firewall&) const = default;
};
struct Enrollment {
  std::optional<std::int64_t> state;
  std::optional<std::string> provider_id;
  bool operator==(const Enrollment&) const = default;
};
struct Mdm {
  std::vector<Enrollment> enrollments;
  bool operator==(const Mdm&) const = default;
};
struct Admin {
  std::optional<bool> is_admin;
  bool operator==(const Admin&) const = default;
};
// Automatic updates: `no_auto_update` 1 when they are off.
struct WindowsUpdate {
  std::optional<std::int64_t> no_auto_update;
  bool operator==(const WindowsUpdate&) const = default;
};
struct ScreenLock {
  std::optional<bool> enabled;
  bool operator==(const ScreenLock&) const = default;
};

struct Posture {
  PostureSection<Bios> bios;
  PostureSection<Product> product;
  PostureSection<ComputerSystem> computer_system;
  PostureSection<Processor> processor;
  PostureSection<Os> os;
  PostureSection<Disks> disk;
  PostureSection<Adapters> adapters;
  PostureSection<BitLocker> bitlocker;
  PostureSection<SecureBoot> secure_boot;
  PostureSection<Defender> defender;
  PostureSection<Firewall> firewall;
  PostureSection<Mdm> mdm;
  PostureSection<Admin> admin;
  PostureSection<WindowsUpdate> windows_update;
  PostureSection<ScreenLock> screen_lock;
  bool operator==(const Posture&) const = default;
};

// The capability status values the posture gives (the numbers of the platform
// capability status: 0 available, 2 permission denied, 3 degraded).
enum class PostureStatus : std::uint8_t { available = 0, permission_denied = 2, degraded = 3 };

// "available", "permission_denied", "degraded".
std::string_view posture_status_text(PostureStatus status);

// The document read from the probe's output. The text is trimmed of Unicode white space
// at both ends and of U+FEFF characters in front (white space and byte order marks in any
// order, so a form feed before the document is passed over whether or not a byte order
// mark stands before it); then one JSON value with only JSON white space after it,
// an object whose `v` is the integer literal 1 and whose `sources` is an object. Nothing
// otherwise. Each section's outcome is decided alone: missing, malformed or not exactly
// "ok"/"denied" is error; an "ok" value that does not decode is error. A record is an
// object (unknown keys ignored, a key given twice fails) or an array of exactly one
// element per field in field order; integers must fit their field and carry no fraction
// or exponent. Nesting is limited to 128 levels.
std::optional<Posture> parse_posture(std::string_view text);

// From the seven security sections (bitlocker, secure_boot, defender, firewall, mdm, admin,
// windows_update): any denied gives permission_denied, else any error degraded, else
// available. Identity sections and screen_lock do not count.
PostureStatus posture_level(const Posture& posture);

}  // namespace device
