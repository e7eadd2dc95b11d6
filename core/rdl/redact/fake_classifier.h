// A test classifier: a fixed class for every event and a fixed switch byte.
#pragma once

#include "core/rdl/redact/types.h"

namespace rdl::redact::testing {

class FakeClassifier : public AccountClassifier {
 public:
  FakeClassifier(AccountClass cls, std::uint8_t switch_byte) : cls_(cls), switch_(switch_byte) {}
  AccountClass account_class(const RdlEvent& event) const override {
    return event.account_email_domain ? cls_ : AccountClass::unknown;
  }
  std::uint8_t switch_byte() const override { return switch_; }

 private:
  AccountClass cls_;
  std::uint8_t switch_;
};

}  // namespace rdl::redact::testing
