// Checks that a contract text is the event contract of this release: its structure (the
// index builds), its identity, the registered types by level, the floor patterns, the
// categories, the content keys, the envelope field levels and every cross-reference
// inside the document. The build runs it on the carried document and refuses to go on
// when it fails; the tests run it too.
#pragma once

#include <string_view>

#include "base/result.h"

namespace rdl::contract {

base::Status audit_document(std::string_view document_text);

}  // namespace rdl::contract
