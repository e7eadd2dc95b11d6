// The credential facade: named items (names pass through app_identity's scoping) in the
// secret file, with values that may be bound to Windows Hello. The rest of the agent calls
// the hooks_ffi wrappers, or hands the process store (`keychain::process_store()`) to code
// that takes a secrets::SecretStore.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/secret_store.h"
#include "platform/presence.h"

namespace keychain {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::keychain";

class Keychain {
 public:
  // `file` is the plain store of the items (the secret file), `hello` the Windows Hello
  // operations.
  Keychain(secrets::SecretStore& file, hello::HelloOps& hello) : file_(&file), hello_(&hello) {}

  // Stores the value plainly; 0 or the store's result code.
  int write_item(std::string_view name, std::string_view value);
  // The value (a value bound to Windows Hello is unwrapped, prompting if need be), not
  // found, or the failure with its code.
  secrets::GetResult read_item(std::string_view name);
  // True on success (also when the item did not exist).
  bool delete_item(std::string_view name);
  // True when the value was stored bound to Windows Hello; logs the Hello status at Info.
  bool write_item_protected(std::string_view name, std::string_view value);

  // The secret file's set_aside_unreadable.
  std::expected<std::optional<std::string>, secrets::SecretFailure> set_aside_unreadable() {
    return file_->set_aside_unreadable();
  }

  secrets::SecretStore& file() { return *file_; }
  hello::HelloOps& hello_ops() { return *hello_; }

 private:
  secrets::SecretStore* file_;
  hello::HelloOps* hello_;
};

// The process's keychain (the secret file of the state folder and this platform's Windows
// Hello), or the one a test installed.
Keychain& process();
// Installs `keychain` as the process's keychain (nullptr restores the real one).
void install_process(Keychain* keychain);

// A secrets::SecretStore over a keychain: names are scoped, reads unwrap bound values,
// writes and deletes are plain.
class KeychainStore final : public secrets::SecretStore {
 public:
  explicit KeychainStore(Keychain* keychain = nullptr) : keychain_(keychain) {}
  secrets::GetResult get(std::string_view name) override;
  secrets::PutResult put(std::string_view name, std::string_view value) override;
  secrets::PutResult remove(std::string_view name) override;

 private:
  Keychain& chain() { return keychain_ ? *keychain_ : process(); }
  Keychain* keychain_;
};

// The store over the process's keychain (follows install_process).
secrets::SecretStore& process_store();

}  // namespace keychain

// The wrappers through which other subsystems reach the process's keychain.
namespace hooks_ffi {

secrets::GetResult secret_get(std::string_view name);
// The value, or nothing when the item is absent or cannot be read.
std::optional<std::string> secret_get_owned(std::string_view name);
bool secret_put_item(std::string_view name, std::string_view value);
bool secret_delete(std::string_view name);
bool secret_put_protected(std::string_view name, std::string_view value);

}  // namespace hooks_ffi
