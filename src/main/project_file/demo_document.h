// The demo as the page sends it for a save or a payload: each step's own fields as JSON with its
// large texts beside it, each text either itself or the reference of a text the native side gave the
// page. Written here into the very text the page's own serialisation makes, asset table included.
#pragma once

#include "core/command.h"
#include "core/text_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qly {

struct DemoText {
  enum Kind { None, Text, Ref } kind = None;
  std::string value;  // the text, or its reference
};

struct DemoStep {
  std::string json;  // the step's fields; a member html/css given as a text holds the number 0
  DemoText html, css;
};

struct DemoDocument {
  std::vector<DemoStep> steps;
  std::optional<std::string> rest;  // JSON of the project's other members (saves only)
};

// What the page hears when a reference is not held: it then sends every text itself.
inline constexpr const char* kTextGone = "A text of the demo is no longer held; send it again.";

// Whether the call's argument object has this member at its top level (a scan, no parse).
bool has_top_level_key(std::string_view args_json, std::string_view key);

// The "demo" argument, and beside it "path" and "signature" when present. Throws ArgError.
struct DemoArgs {
  std::string path;
  bool has_path = false;
  bool signature = false;
  DemoDocument demo;
};
DemoArgs read_demo_args(const Args& args);

// The project text, as the editor's save writes it. Throws CommandError(kTextGone).
std::string write_project_text(DemoDocument demo, const TextStore& store);

// The payload text (steps and asset table, "</script>" escaped), and with `signature` the two
// accumulators of the publish signature folded over its steps and assets JSON.
struct PayloadText {
  std::string text;
  double h1 = 0, h2 = 0;
};
PayloadText write_payload_text(DemoDocument demo, const TextStore& store, bool signature);

// Where a payload text goes as it is written, piece by piece in order.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void reserve(std::size_t) {}  // about the size the text will have
  virtual void write(std::string_view piece) = 0;
};
// The same text written to `sink` instead of being held whole; answers the accumulators as h1, h2.
PayloadText write_payload_text(DemoDocument demo, const TextStore& store, bool signature, TextSink& sink);

// The signature accumulators carried over more text (UTF-8, folded as its UTF-16 units).
void fold_signature(std::string_view utf8, double& h1, double& h2);
inline constexpr double kSignatureH1 = 2166136261.0, kSignatureH2 = 2654435769.0;

}  // namespace qly
