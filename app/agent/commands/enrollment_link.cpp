#include "app/agent/commands/enrollment_link.h"

#include "app/account/enrollment/browser.h"
#include "app/account/enrollment/sign_in.h"

namespace commands {
namespace {

SignInFailure failure_of(const enrollment::EnrollmentError& e) {
  using From = enrollment::EnrollmentError::Kind;
  using To = SignInFailure::Kind;
  To kind = To::network;
  switch (e.kind) {
    case From::bind: kind = To::bind; break;
    case From::browser: kind = To::browser; break;
    case From::timeout: kind = To::timeout; break;
    case From::callback: kind = To::callback; break;
    case From::network: kind = To::network; break;
    case From::rejected: kind = To::rejected; break;
    case From::keychain: kind = To::keychain; break;
  }
  // The keychain kind is shown with its display text; the others pass their detail on.
  return SignInFailure{kind, kind == To::keychain ? enrollment::error_display(e) : e.text, e.status};
}

}  // namespace

SignInFn enrollment_sign_in(enrollment::HardwareIdentity hardware_identity) {
  return [hardware_identity](const std::string& control_url, const std::string& functions_url, bool personal,
                             const LinkReporter& report) -> std::expected<PolicyView, SignInFailure> {
    enrollment::Deps deps;
    deps.hardware_identity = hardware_identity;
    auto r = enrollment::run_sign_in(
        control_url, functions_url, personal,
        [&report](bool waiting, const std::string& url) {
          if (report) report(waiting, url);
        },
        deps);
    if (!r) return std::unexpected(failure_of(r.error()));
    return PolicyView{r->device_id,           r->enforcement_mode,    r->collection_level,
                      r->effective_level,     r->collection_enforced, r->private_use_allowed};
  };
}

OpenFn enrollment_opener() {
  return [](const std::string& url) { return enrollment::open_in_browser(url); };
}

}  // namespace commands
