#include "core/rdl/redact/prepare.h"

#include "core/rdl/contract.h"
#include "core/rdl/redact/hosts/hosts.h"
#include "core/rdl/redact/patterns.h"
#include "core/rdl/redact/special.h"

namespace rdl::redact {

base::Status prepare() {
  (void)rdl::contract::load();
  (void)secret_patterns();
  (void)path_pattern();
  (void)windows_path_pattern();
  (void)entropy_pattern();
  (void)email_pattern();
  const SpecialVocabulary& vocab = init_special_vocabulary();
  auto doc = base::parse_strict(special_vocabulary_document_text());
  if (!doc) return base::fail("special-category vocabulary does not parse");
  const base::Json* special = base::find_member(*doc, "specialCategory");
  const base::Json* cats = special ? base::find_member(*special, "categories") : nullptr;
  if (cats == nullptr || !cats->is_object() || cats->empty())
    return base::fail("special-category vocabulary has no categories");
  if (vocab.size() != cats->size()) return base::fail("a special-category pattern does not compile");
  if (private_host_table().empty()) return base::fail("private host table is empty or broken");
  return {};
}

}  // namespace rdl::redact
