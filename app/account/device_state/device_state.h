// The device state: the organisation id and name and the user's e-mail address and locale
// that the enrolment and every refresh or status answer carry, for display and for the
// event producer's organisation id. Each value passes its identity check before it is
// kept; a value that fails never replaces a known one.
//
// The record is kept in memory behind the device-state lock and saved as
// `device-state.json` in the state folder (written atomically, owner-only): it is loaded on
// first use, each loaded value checked again.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "core/rdl/producer/gate_link.h"
#include "core/session_docs/members.h"
#include "core/session_docs/stored_docs.h"

namespace device_state {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::device_state";
inline constexpr std::string_view kFileName = "device-state.json";

// Copies of the display values, each optional.
struct ProfileView {
  std::optional<std::string> org_name;
  std::optional<std::string> user_email;
  std::optional<std::string> user_locale;
};

// {"org_name":..,"user_email":..,"user_locale":..}, each a text or null.
std::string serialize_profile_view(const ProfileView& view);

// The device-state file's text: the present members of the record, in byte order.
std::string serialize(const DeviceState& state);

// Where the organisation id and the policy go: the event producer.
struct ProducerLink {
  std::function<void(std::optional<std::string> org_id)> set_org_id;      // rdl::set_org_id
  std::function<void(rdl::RedactionPolicy policy)> store_policy;           // rdl::store_redaction_policy
};
ProducerLink producer_link();

class Store {
 public:
  // `file`: the device-state file (none: kept in memory only); resolved on first use.
  Store(std::function<std::optional<std::filesystem::path>()> file, ProducerLink producer);
  Store();  // <state folder>/device-state.json and the event producer

  DeviceState get();
  DeviceState clone_record() { return get(); }
  // A valid organisation id different from the stored one is stored (and saved), then
  // handed to the producer; an invalid or absent one changes nothing.
  void set_org_id(const std::optional<std::string>& org_id);
  // The enrolment's rule: the checked id replaces the stored one whenever they differ, so
  // a missing or malformed id clears a stored one; the producer is told of a change.
  void set_org_id_from_enrollment(const std::optional<std::string>& org_id);
  // With `reset`, name, e-mail and locale are cleared first. A value that passes its
  // check replaces the stored one; the locale: absent keeps it, null clears it.
  void update(bool reset, const std::optional<std::string>& org_name, const std::optional<std::string>& user_email,
              const session_docs::NullableText& user_locale);
  // The form of the answers' fan-out: also a valid organisation id is stored (without
  // telling the producer; set_org_id does that).
  void update(const std::optional<std::string>& org_id, const std::optional<std::string>& org_name,
              const std::optional<std::string>& user_email, const session_docs::NullableText& user_locale);
  // All four values become absent and the file is removed.
  void clear();
  ProfileView profile_view();
  // The policy of an answer, handed to the event producer.
  void store_policy_snapshot(const rdl::RedactionPolicy& snapshot);

 private:
  void load_locked();
  void save_locked();

  std::function<std::optional<std::filesystem::path>()> file_fn_;
  ProducerLink producer_;
  std::mutex mu_;
  bool loaded_ = false;
  std::optional<std::filesystem::path> file_;
  DeviceState state_;
};

Store& process();
void install_process(Store* store);

// --- on the process's store ---
DeviceState get();
void set_org_id(const std::optional<std::string>& org_id);
// device_state::apply_answer: set_org_id under the name the answers' fan-out uses.
void apply_answer(const std::optional<std::string>& org_id);
void update(bool reset, const std::optional<std::string>& org_name, const std::optional<std::string>& user_email,
            const session_docs::NullableText& user_locale);
void update(const std::optional<std::string>& org_id, const std::optional<std::string>& org_name,
            const std::optional<std::string>& user_email, const session_docs::NullableText& user_locale);
void clear();
ProfileView profile_view();
void store_policy_snapshot(const rdl::RedactionPolicy& snapshot);

}  // namespace device_state
