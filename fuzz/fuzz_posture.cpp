// The posture document's reader on any bytes. It never crashes; what it reads does not
// change when the text gains leading white space and byte order marks or trailing JSON
// white space; a section carries a value exactly when it is ok; the posture status
// follows the seven security sections.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/device/posture.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto posture = device::parse_posture(text);
  const auto padded = device::parse_posture(" \n\xEF\xBB\xBF" + std::string(text) + " \t");
  FUZZ_CHECK(posture.has_value() == padded.has_value());
  if (!posture) return 0;
  FUZZ_CHECK(*posture == *padded);
  auto consistent = [](const auto& s) { return (s.status == device::SectionStatus::ok) == s.value.has_value(); };
  const auto& p = *posture;
  FUZZ_CHECK(consistent(p.bios) && consistent(p.product) && consistent(p.computer_system) && consistent(p.processor));
  FUZZ_CHECK(consistent(p.os) && consistent(p.disk) && consistent(p.adapters) && consistent(p.bitlocker));
  FUZZ_CHECK(consistent(p.secure_boot) && consistent(p.defender) && consistent(p.firewall) && consistent(p.mdm));
  FUZZ_CHECK(consistent(p.admin) && consistent(p.windows_update) && consistent(p.screen_lock));
  const device::SectionStatus security[] = {p.bitlocker.status, p.secure_boot.status, p.defender.status,
                                            p.firewall.status,  p.mdm.status,         p.admin.status,
                                            p.windows_update.status};
  bool denied = false, failed = false;
  for (auto s : security) {
    denied = denied || s == device::SectionStatus::denied;
    failed = failed || s == device::SectionStatus::error;
  }
  const auto level = device::posture_level(p);
  FUZZ_CHECK(level == (denied   ? device::PostureStatus::permission_denied
                       : failed ? device::PostureStatus::degraded
                                : device::PostureStatus::available));
  return 0;
}
