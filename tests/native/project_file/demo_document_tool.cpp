// Runs the native demo document writer and the opened project's text references on a request read
// from standard input, for the node test that compares them with the page's own functions.
//   {"mode": "save" | "payload", "texts": [text, ...], "args": {"demo": ...} | "raw": argument text}
//     the texts go into a fresh store first (references t0, t1, ... in that order);
//     prints {"text": ..., "h1": n, "h2": n} or {"error": message}
//   {"mode": "refs", "project": text}
//     prints {"refs": the answer of project_text_refs, "texts": {ref: text}}
#include "core/text_store.h"
#include "project_file/demo_document.h"
#include "project_file/project_text_refs.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

int main() {
  using namespace qly;
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  const json request = json::parse(input);
  char tmpl[] = "/tmp/qly-demo-doc-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return 2;
  // A small budget, so that some texts are read back from the spill file.
  TextStore store(dir, 3 * kTextRefMin);
  json out = json::object();
  const std::string mode = request.at("mode");
  try {
    if (mode == "refs") {
      auto steps = large_step_texts(request.at("project").get<std::string>());
      const json refs = steps ? json::parse(put_step_text_refs(std::move(*steps), store)) : json();
      out["refs"] = refs;
      json texts = json::object();
      if (refs.is_object())
        for (const auto& s : refs.at("steps"))
          for (const char* k : {"html", "css"})
            if (s.contains(k)) {
              std::string t;
              store.append(s.at(k).get<std::string>(), t);
              texts[s.at(k).get<std::string>()] = t;
            }
      out["texts"] = texts;
    } else {
      for (const auto& t : request.at("texts")) store.put(t.get<std::string>());
      // "raw": the argument text as it is, for shapes a JSON value cannot show (escaped keys, spacing).
      const std::string raw = request.contains("raw") ? request.at("raw").get<std::string>() : request.at("args").dump();
      DemoArgs args = read_demo_args(Args(mode == "save" ? "save_qly_file" : "keep_payload", raw));
      if (mode == "save") {
        out["text"] = write_project_text(std::move(args.demo), store);
      } else {
        PayloadText p = write_payload_text(std::move(args.demo), store, true);
        out["text"] = std::move(p.text);
        out["h1"] = static_cast<std::uint64_t>(p.h1);
        out["h2"] = static_cast<std::uint64_t>(p.h2);
      }
    }
  } catch (const std::exception& e) {
    out["error"] = e.what();
  }
  ::rmdir(dir);
  std::cout << out.dump();
  return 0;
}
