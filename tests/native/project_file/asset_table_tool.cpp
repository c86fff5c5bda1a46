// asset_table_tool < IN.json > OUT.json: runs the native asset table on a batch of cases, so that a
// test can hold it against the page's own functions.
// IN:  {"dedupe": [[{"html"?: s, "css"?: s}, ...], ...],
//       "rehydrate": [{"text": s, "assets": {...}}, ...],
//       "strings": [s, ...]}
// OUT: {"dedupe": [{"steps": [...], "assets": [[token, value], ...]}, ...],
//       "rehydrate": [s, ...], "strings": [{"json": s, "length": n}, ...]}
#include "project_file/asset_table.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <iterator>

using nlohmann::json;

int main() {
  std::string in{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  json req = json::parse(in);
  json res = json::object();

  res["dedupe"] = json::array();
  for (const auto& steps : req.value("dedupe", json::array())) {
    std::vector<qly::StepTexts> texts;
    for (const auto& s : steps) {
      qly::StepTexts t;
      if (s.contains("html")) t.html = s["html"].get<std::string>();
      if (s.contains("css")) t.css = s["css"].get<std::string>();
      texts.push_back(std::move(t));
    }
    qly::DedupResult r = qly::dedupe_step_texts(std::move(texts));
    json out = {{"steps", json::array()}, {"assets", json::array()}};
    for (const auto& t : r.steps) {
      json s = json::object();
      if (t.html) s["html"] = *t.html;
      if (t.css) s["css"] = *t.css;
      out["steps"].push_back(std::move(s));
    }
    for (const auto& [tok, value] : r.assets) out["assets"].push_back({tok, value});
    res["dedupe"].push_back(std::move(out));
  }

  res["rehydrate"] = json::array();
  for (const auto& c : req.value("rehydrate", json::array())) {
    const json& assets = c["assets"];
    std::string text = qly::rehydrate_assets(c["text"].get<std::string>(), [&](std::string_view tok) -> const std::string* {
      if (!assets.is_object()) return nullptr;
      auto it = assets.find(std::string(tok));
      return it != assets.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    });
    res["rehydrate"].push_back(std::move(text));
  }

  res["strings"] = json::array();
  for (const auto& s : req.value("strings", json::array())) {
    std::string text = s.get<std::string>(), quoted;
    qly::append_json_string(quoted, text);
    res["strings"].push_back({{"json", quoted}, {"length", qly::utf16_length(text)}});
  }

  std::cout << res.dump();
  return 0;
}
