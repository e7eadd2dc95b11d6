// A PolicySinks for tests: records every call, in order, as one text line with its
// arguments, and answers device_key_service from a knob.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/account/policy/policy.h"

namespace token {

class RecordingPolicySinks : public PolicySinks {
 public:
  std::optional<std::string> key_service;  // device_key_service's answer

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The call names only (the text before the first blank).
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.substr(0, c.find(' ')));
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  void store_policy_snapshot(const PolicySnapshot& s) override {
    std::string cats;
    for (const auto& c : s.blocked_categories) cats += (cats.empty() ? "" : ",") + c;
    add("store_policy_snapshot level=" + std::to_string(s.level) + " blocked=[" + cats + "] list=" +
        std::to_string(s.org_domains.size()));
  }
  void set_org_path_key(const std::optional<PathKey>& key) override { add("set_org_path_key " + key_text(key)); }
  void set_session_context(const std::optional<PathKey>& key) override {
    add("set_session_context " + key_text(key));
  }
  void store_server_settings(const std::optional<base::Json>& v) override {
    add("store_server_settings " + json_text(v));
  }
  void apply_org_id(const std::optional<std::string>& v) override { add("apply_org_id " + text(v)); }
  void update_device_state(const std::optional<std::string>& org_id, const std::optional<std::string>& org_name,
                           const std::optional<std::string>& user_email,
                           const session_docs::NullableText& locale) override {
    add("update_device_state " + text(org_id) + " " + text(org_name) + " " + text(user_email) + " " +
        (!locale ? std::string("absent") : !*locale ? std::string("null") : **locale));
  }
  void set_user_role_from_answer(const std::optional<base::Json>& v) override {
    add("set_user_role_from_answer " + json_text(v));
  }
  void set_account_list(const std::optional<std::vector<std::string>>& v) override {
    std::string t = "none";
    if (v) {
      t = "[";
      for (const auto& d : *v) t += (t.size() > 1 ? "," : "") + d;
      t += "]";
    }
    add("set_account_list " + t);
  }
  void set_account_flag(bool v) override { add(std::string("set_account_flag ") + (v ? "true" : "false")); }
  void apply_policy_flags(const rdl::RdlFlags& f) override {
    std::string t = std::string("ingest=") + (f.rdl_ingest ? "true" : "false");
    for (const auto& [k, v] : f.flags) t += " " + k + "=" + (v ? "true" : "false");
    add("apply_policy_flags " + t);
  }
  void apply_answer_policy_state(const AnswerPolicyState& s) override {
    add("apply_answer_policy_state " + text(s.durable_state) + " unenrolled=" + (s.unenrolled ? "true" : "false") +
        " " + text(s.enforcement_mode) + " " + text(s.effective_level_text) + " " + flag(s.collection_enforced) +
        " " + flag(s.private_use_allowed));
  }
  void apply_unenrolled_policy_state() override { add("apply_unenrolled_policy_state"); }
  std::optional<std::string> device_key_service() override {
    add("device_key_service");
    return key_service;
  }
  void wipe_session() override { add("wipe_session"); }
  void secret_delete(const std::string& item) override { add("secret_delete " + item); }
  void clear_ingest_buffer() override { add("clear_ingest_buffer"); }
  void reset_queue() override { add("reset_queue"); }
  void clear_device_state() override { add("clear_device_state"); }
  void reset_user_role() override { add("reset_user_role"); }

 private:
  static std::string text(const std::optional<std::string>& v) { return v ? *v : "none"; }
  static std::string flag(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "none"; }
  static std::string json_text(const std::optional<base::Json>& v) { return v ? base::dump_compact(*v) : "none"; }
  static std::string key_text(const std::optional<PathKey>& key) {
    if (!key) return "none";
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (auto b : *key) {
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    return out;
  }
  void add(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace token
