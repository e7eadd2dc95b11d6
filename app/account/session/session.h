// The session: what makes the device enrolled (refresh and access tokens, device id, the
// functions URL, the device-key item and a few settings of the enrolment). It is one JSON
// record in the credential item "ai.welvi.tarvik-desktop.session" and lives in memory in a
// process-wide cache that every subsystem reads through the accessors below.
//
// The first use of the cache reads the stored record (migrating the older layout of one
// item per value). While the store cannot be read, the state is "unreadable": readers see
// an empty record, writers refuse, enrolment is refused, and `load_at_start` retries in
// the background (5 s, 30 s, then every 300 s) so that start-up goes on meanwhile.
//
// Beside the record, in the credential item "ai.welvi.tarvik-desktop.policy", the session
// keeps the policy the device last received (its text is the policy module's): a start
// runs under it until the control plane answers. It is written only while the device is
// enrolled, and goes with the session: a wipe and a new enrolment delete it.
//
// Loading the record, enrolling and wiping change the device's standing: each ends with
// `services::standing::changed()`, so that the loops that start their listeners by it look
// again at once.
//
// Lock order: the session lock, then the secret store's lock. The user's role has its own
// lock, never held together with the session lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/account/secrets/keychain.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "core/device_key/device_key.h"
#include "core/identity_checks/identity_checks.h"
#include "core/session_docs/enrollment_answer.h"
#include "core/session_docs/stored_docs.h"

namespace session {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::session";
inline constexpr std::string_view kSessionItem = "ai.welvi.tarvik-desktop.session";
inline constexpr std::string_view kDefaultDeviceKeyItem = "ai.welvi.tarvik-desktop.device-key";
inline constexpr std::string_view kPolicyItem = "ai.welvi.tarvik-desktop.policy";

enum class SessionReadState : std::uint8_t { found = 0, not_found = 1, unreadable = 2, undecodable = 3 };

struct ReadState {
  SessionReadState state = SessionReadState::not_found;
  int code = 0;  // the store's result code when unreadable
  bool operator==(const ReadState&) const = default;
};

// "found", "not_found", "undecodable", or "unreadable(" code ")".
std::string read_state_text(const ReadState& state);
// "found", "not_found", "unreadable" or "undecodable".
std::string_view read_state_name(SessionReadState state);

// The record as compact JSON, members in the order refresh_token, access_token, device_id,
// functions_url, consent, device_key_presence_protected (always), device_key_service,
// ownership, otlp_port; absent members left out. The caller clears the text when done.
std::string serialize_secrets(const SessionSecrets& secrets);

class SessionStore {
 public:
  explicit SessionStore(keychain::Keychain* keychain = nullptr);  // nullptr: the process keychain

  // --- readers: copies under the session lock (the first use loads the cache) ---
  bool is_enrolled();
  std::optional<std::string> access_token();
  std::optional<std::string> refresh_token();
  std::optional<std::string> device_id();
  std::optional<std::string> functions_url();
  std::optional<std::string> device_key_service();
  std::optional<std::string> consent();
  // (valid, port): valid when present and at least 1024.
  std::pair<bool, std::uint16_t> otlp_port();
  bool is_personal();
  bool presence_protected();
  ReadState read_state();
  // Nothing when enrolment may start; else "the device session could not be read
  // (OSStatus <code>)" or "this PC is already enrolled".
  base::Status ensure_not_enrolled();
  // The guard of an enrolment the user starts: a stored session that cannot be read is
  // set aside first (the secret file kept under a new name, logged at Warn, the store
  // then read afresh), then ensure_not_enrolled. When it cannot be set aside, the refusal
  // of ensure_not_enrolled with the reason after it.
  base::Status prepare_enrollment();
  // A copy of the whole cached record.
  SessionSecrets snapshot();

  // --- writers: true when the record was written ---
  // Refused (Warn) while the stored session is unreadable. The cache keeps a change whose
  // write failed. A successful write over an undecodable record makes it found (Warn).
  bool store_enrollment(const enrollment::EnrollmentResponse& answer, std::string_view functions_url,
                        bool presence_protected, std::string_view device_key_item, bool personal);
  bool store_rotated_pair(std::string_view refresh_token, const std::optional<std::string>& access_token);
  bool set_ownership(bool personal);
  bool persist();
  // Clears every member and deletes the stored item and the stored policy (refused while
  // unreadable).
  void wipe();
  // Puts `record` back into the cache without writing it: an enrolment whose session could
  // not be stored takes back what it changed in memory.
  void revert_to(SessionSecrets record);

  // --- the policy kept beside the session ---
  // Keeps the text while the device is enrolled (false otherwise, or when the write
  // failed); a text equal to the kept one is not written again.
  bool store_policy(std::string_view text);
  // The kept text, or none (also while the stored session is unreadable).
  std::optional<std::string> stored_policy();

  // --- loading ---
  void load_once();
  // One read of the stored record (migrating legacy items when the record is absent).
  std::pair<SessionSecrets, ReadState> read_stored();
  // Retries while the stored session is unreadable: 5 s, 30 s, then every 300 s on
  // `sleeper`; returns the final state, or the current one when `stop` ends a wait.
  ReadState load_at_start(base::Sleeper& sleeper = base::real_sleeper(), base::StopSignal* stop = nullptr);

  // --- role (own lock) ---
  void set_user_role_from_answer(const base::Json* user_role);
  void set_user_role_from_enrollment(const base::Json* user_role);
  void reset_user_role();
  identity::UserRole user_role();

  // The device key text from the item the session names (the default item otherwise);
  // none when absent or unreadable. The caller clears it when done.
  std::optional<std::string> read_device_key();

  keychain::Keychain& keychain();

 private:
  template <class F>
  bool write_locked(F&& change, bool is_wipe = false);
  void forget_policy_locked();
  bool write_blob_locked();
  void ensure_loaded_locked();

  keychain::Keychain* keychain_;
  std::mutex mu_;
  bool loaded_ = false;
  SessionSecrets cache_;
  ReadState state_;
  // The kept policy text as last read or written; read from the store on first use.
  bool policy_loaded_ = false;
  std::optional<std::string> policy_;
  bool policy_write_failed_ = false;  // logged once until a write succeeds
  std::mutex role_mu_;
  identity::UserRole role_ = identity::UserRole::unknown;
};

// The process's session store, or the one a test installed.
SessionStore& process();
void install_process(SessionStore* store);

// --- the accessors other subsystems call, on the process's store ---
bool is_enrolled();
std::optional<std::string> access_token();
std::optional<std::string> refresh_token();
std::optional<std::string> device_id();
std::optional<std::string> functions_url();
std::optional<std::string> device_key_service();
std::pair<bool, std::uint16_t> otlp_port();
bool is_personal();
bool presence_protected();
ReadState read_state();
base::Status ensure_not_enrolled();
base::Status prepare_enrollment();
bool store_enrollment(const enrollment::EnrollmentResponse& answer, std::string_view functions_url,
                      bool presence_protected, std::string_view device_key_item, bool personal);
bool store_rotated_pair(std::string_view refresh_token, const std::optional<std::string>& access_token);
bool set_ownership(bool personal);
bool persist();
void wipe();
bool store_policy(std::string_view text);
std::optional<std::string> stored_policy();
ReadState load_at_start(base::Sleeper& sleeper = base::real_sleeper(), base::StopSignal* stop = nullptr);
void set_user_role_from_answer(const std::optional<base::Json>& user_role);
void set_user_role_from_enrollment(const std::optional<base::Json>& user_role);
void reset_user_role();
identity::UserRole user_role();

}  // namespace session

namespace device_key {

// The refresh proof with the key the session names: no proof when the key is bound to
// Windows Hello, the device id is absent or not canonical, `signed_at` is absent (a clock
// before 1970) or the key cannot be read.
std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device_id,
                                               std::string_view refresh_token, std::optional<std::uint64_t> signed_at);
std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device_id,
                                               std::string_view refresh_token, bool clock_valid,
                                               std::uint64_t signed_at);

}  // namespace device_key
