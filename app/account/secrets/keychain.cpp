#include "app/account/secrets/keychain.h"

#include <atomic>

#include "app/account/secrets/presence_wrap.h"
#include "app/account/secrets/secret_file.h"
#include "core/logging/logging.h"
#include "platform/identity.h"

namespace keychain {

int Keychain::write_item(std::string_view name, std::string_view value) {
  auto r = file_->put(app_identity::scoped_credential_name(name), value);
  return r ? 0 : r.error().code;
}

secrets::GetResult Keychain::read_item(std::string_view name) {
  return presence_wrap::get(true, *hello_, *file_, app_identity::scoped_credential_name(name));
}

bool Keychain::delete_item(std::string_view name) {
  return file_->remove(app_identity::scoped_credential_name(name)).has_value();
}

bool Keychain::write_item_protected(std::string_view name, std::string_view value) {
  const bool stored = presence_wrap::put(true, *hello_, *file_, app_identity::scoped_credential_name(name), value);
  if (logging::enabled(logging::Level::Info, kLogTarget))
    logging::info(kLogTarget, presence_wrap::fmt_hello_status(presence_wrap::hello_status(hello_->availability(), stored)));
  return stored;
}

namespace {
std::atomic<Keychain*> g_installed{nullptr};
}  // namespace

Keychain& process() {
  if (Keychain* k = g_installed.load(std::memory_order_acquire)) return *k;
  static Keychain real(secret_file::process_file(), hello::platform_hello());
  return real;
}

void install_process(Keychain* keychain) { g_installed.store(keychain, std::memory_order_release); }

secrets::GetResult KeychainStore::get(std::string_view name) { return chain().read_item(name); }

secrets::PutResult KeychainStore::put(std::string_view name, std::string_view value) {
  return chain().file().put(app_identity::scoped_credential_name(name), value);
}

secrets::PutResult KeychainStore::remove(std::string_view name) {
  return chain().file().remove(app_identity::scoped_credential_name(name));
}

secrets::SecretStore& process_store() {
  static KeychainStore store;
  return store;
}

}  // namespace keychain

namespace hooks_ffi {

secrets::GetResult secret_get(std::string_view name) { return keychain::process().read_item(name); }

std::optional<std::string> secret_get_owned(std::string_view name) {
  auto r = keychain::process().read_item(name);
  if (!r) return std::nullopt;
  return *r;
}

bool secret_put_item(std::string_view name, std::string_view value) {
  return keychain::process().write_item(name, value) == 0;
}

bool secret_delete(std::string_view name) { return keychain::process().delete_item(name); }

bool secret_put_protected(std::string_view name, std::string_view value) {
  return keychain::process().write_item_protected(name, value);
}

}  // namespace hooks_ffi
