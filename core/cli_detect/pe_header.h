// The executable-header test of the desktop-app rules: whether the bytes read from the
// start of an executable are a PE image of the Windows GUI subsystem. Linux programs are
// ELF images, which this test reports as unreadable (2), so on Linux the GUI conditions of
// the app-process rules never hold. The test never reads past the buffer it is given.
#pragma once

#include <cstdint>
#include <span>

namespace cli_scan {

// 1: GUI subsystem; 0: another subsystem (a console program); 2: not a readable PE image.
int pe_subsystem_is_gui(std::span<const std::uint8_t> bytes);

}  // namespace cli_scan
