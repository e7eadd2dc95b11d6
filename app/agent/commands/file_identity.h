// The AI app catalogue's rules for the file-information helpers: the desktop agent
// installs them once at start (platform::windows::file_info::install_catalogue), so that
// signer publishers and the identities of executables and processes follow the catalogue.
#pragma once

#include <memory>

#include "platform/file_info.h"

namespace commands {

// The rules over the process-wide catalogue index (catalog::init_index).
std::shared_ptr<const platform::windows::file_info::Catalogue> catalogue_rules();

}  // namespace commands
