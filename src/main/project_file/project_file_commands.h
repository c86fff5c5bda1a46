// The page's access to project files: save_qly_file, load_qly_file and decode_qly_bytes; and the
// references of an opened project's large texts: project_text_refs and forget_demo_texts.
#pragma once

#include "core/dispatcher.h"
#include "core/text_store.h"

namespace qly {

void register_project_file_commands(Dispatcher& d, TextStore& texts);

}  // namespace qly
