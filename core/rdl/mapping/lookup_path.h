// Field paths into records (`rdl::mapping::lookup_path`) and URL hosts
// (`rdl::mapping::url_host`). They live with the mapping document's lean readers, which
// depend on the base layer alone; link tarvik_rdl_mapping_doc for them.
#pragma once

#include "core/rdl/mapping_doc/mapping_doc.h"
