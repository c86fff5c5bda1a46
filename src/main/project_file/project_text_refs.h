// The large step texts of an opened project, found once when it is decoded, so that the page can
// send their references back instead of the texts when it saves or exports unchanged steps.
#pragma once

#include "core/text_store.h"
#include "project_file/asset_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qly {

// Per element of the project's "steps" array, its html and css with the asset tokens expanded, kept
// only when at least kTextRefMin bytes; nullopt when the text is not an object with a steps array.
std::optional<std::vector<StepTexts>> large_step_texts(std::string_view project_text);

// Puts the texts into the store and answers {"steps": [{"html", "htmlLength", "css", "cssLength"} | {}]}.
std::string put_step_text_refs(std::vector<StepTexts> steps, TextStore& store);

}  // namespace qly
