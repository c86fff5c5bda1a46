#include "project_file/project_text_refs.h"

#include "core/command.h"

#include <map>

namespace qly {

namespace {

// Collects the steps' html and css strings and the asset table's strings, without a tree.
class RefsHandler : public nlohmann::json_sax<json> {
 public:
  bool null() override { return element_scalar(); }
  bool boolean(bool) override { return element_scalar(); }
  bool number_integer(number_integer_t) override { return element_scalar(); }
  bool number_unsigned(number_unsigned_t) override { return element_scalar(); }
  bool number_float(number_float_t, const string_t&) override { return element_scalar(); }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& v) override {
    if (depth_ == 3 && in_steps_ && step_object_) {
      // Only texts that are or may become large are worth holding: a token may expand.
      if ((key_ == "html" || key_ == "css") && (v.size() >= kTextRefMin || v.find("@@A") != std::string::npos))
        (key_ == "html" ? steps_.back().html : steps_.back().css) = std::move(v);
    } else if (depth_ == 2 && in_assets_) {
      assets_[key_] = std::move(v);
    }
    return element_scalar();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_object_ = true;
    if (depth_ == 1 && top_key_ == "assets") {
      in_assets_ = true;
      assets_.clear();
      assets_object_ = true;
    }
    if (depth_ == 2 && in_steps_) {
      steps_.emplace_back();
      step_object_ = true;
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1) in_assets_ = false;
    if (depth_ == 2) step_object_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && top_key_ == "steps") {
      in_steps_ = true;
      has_steps_ = true;
      steps_.clear();
    } else if (depth_ == 2 && in_steps_) {
      steps_.emplace_back();
    } else if (depth_ == 1 && top_key_ == "assets") {
      assets_object_ = false;
      assets_.clear();
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) in_steps_ = false;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      top_key_ = k;
      // A repeated member replaces the earlier one, as JSON.parse reads it.
      if (k == "steps") {
        has_steps_ = false;
        steps_.clear();
      } else if (k == "assets") {
        assets_object_ = false;
        assets_.clear();
      }
    } else {
      key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool top_object_ = false, has_steps_ = false, assets_object_ = false;
  std::vector<StepTexts> steps_;
  std::map<std::string, std::string, std::less<>> assets_;

 private:
  bool element_scalar() {
    if (depth_ == 1 && top_key_ == "steps") has_steps_ = false;  // steps that are not an array
    if (depth_ == 1 && top_key_ == "assets") {
      assets_object_ = false;
      assets_.clear();
    }
    if (depth_ == 2 && in_steps_) steps_.emplace_back();
    return true;
  }
  std::size_t depth_ = 0;
  bool in_steps_ = false, in_assets_ = false, step_object_ = false;
  std::string top_key_, key_;
};

}  // namespace

std::optional<std::vector<StepTexts>> large_step_texts(std::string_view project_text) {
  RefsHandler h;
  if (!json::sax_parse(project_text, &h, nlohmann::detail::input_format_t::json, /*strict=*/true)) return std::nullopt;
  if (!h.top_object_ || !h.has_steps_) return std::nullopt;
  const auto lookup = [&h](std::string_view token) -> const std::string* {
    auto it = h.assets_.find(token);
    return it == h.assets_.end() ? nullptr : &it->second;
  };
  for (auto& s : h.steps_) {
    for (auto* text : {&s.html, &s.css}) {
      if (!*text) continue;
      // The page expands tokens only with a table that is an object.
      if (h.assets_object_) **text = rehydrate_assets(std::move(**text), lookup);
      if ((*text)->size() < kTextRefMin) text->reset();
    }
  }
  return std::move(h.steps_);
}

std::string put_step_text_refs(std::vector<StepTexts> steps, TextStore& store) {
  ordered_json list = ordered_json::array();
  for (auto& s : steps) {
    ordered_json entry = ordered_json::object();
    for (auto [text, key, length] : {std::tuple{&s.html, "html", "htmlLength"}, std::tuple{&s.css, "css", "cssLength"}}) {
      if (!*text) continue;
      const std::size_t units = utf16_length(**text);
      std::string ref = store.put(std::move(**text));
      text->reset();
      if (ref.empty()) continue;
      entry[key] = std::move(ref);
      entry[length] = units;
    }
    list.push_back(std::move(entry));
  }
  ordered_json out = ordered_json::object();
  out["steps"] = std::move(list);
  return out.dump();
}

}  // namespace qly
