// The page's access to project files: save_qly_file, load_qly_file and decode_qly_bytes.
#pragma once

#include "core/dispatcher.h"

namespace qly {

void register_project_file_commands(Dispatcher& d);

}  // namespace qly
