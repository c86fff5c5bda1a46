// The asset table on the native side: the page's deduplication of a demo's step texts and its
// expansion of tokens, reproduced byte for byte so that a project or payload written here is the very
// text the page's own code writes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qly {

// One step's texts: absent when the step has no such member or it is not a string.
struct StepTexts {
  std::optional<std::string> html, css;
};

struct DedupResult {
  std::vector<StepTexts> steps;                             // the texts after deduplication
  std::vector<std::pair<std::string, std::string>> assets;  // token and value, in the order made
};

// What the page's deduplication does to the steps' html and css.
DedupResult dedupe_step_texts(std::vector<StepTexts> steps);

// The page's expansion of "@@A<n>@@" tokens from a project's asset table; `lookup` answers the value of
// a token, or null when the table has none that is a string.
std::string rehydrate_assets(std::string text, const std::function<const std::string*(std::string_view token)>& lookup);

// Length in UTF-16 units of UTF-8 text.
std::size_t utf16_length(std::string_view utf8);

// Appends the text as JSON.stringify writes a string, quotes included.
void append_json_string(std::string& out, std::string_view utf8);

}  // namespace qly
