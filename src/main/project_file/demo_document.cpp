/*
 * Turns the argument text of a save or payload call into a DemoDocument and writes that demo out
 * as project or payload JSON. read_demo_args first tries read_demo_fast, a scan that builds no
 * parse tree, and gives whatever it refuses to the stricter DemoHandler. Both writers then share a
 * path: expand resolves references through the TextStore, dedupe_step_texts splits the texts into
 * steps and assets, and write_step puts each text at its placeholder. The payload writer also
 * escapes closing script tags and folds the signature over the escaped pieces in order. Texts are
 * freed as they are used, so a writer consumes its demo.
 */
#include "project_file/demo_document.h"

#include "common/huge_pages.h"
#include "common/utf8.h"
#include "project_file/asset_table.h"
#include "project_file/json_scan.h"

#include <cstdint>

// The signature's products pass 2^53 and must round exactly as the page's doubles do: no fused
// multiply-add (the build also compiles this file with -ffp-contract=off).
#pragma STDC FP_CONTRACT OFF

namespace qly {

namespace {

using json_scan::for_each_member;

// Arguments: top-level "path", "signature", "demo": {"steps": [{"json", "html", "css"}], "rest"}.
class DemoHandler : public nlohmann::json_sax<json> {
 public:
  explicit DemoHandler(DemoArgs& out) : out_(out) {}

  // Returning true keeps the parse going, so a value of an unwanted type is passed over; a missing
  // demo, steps array or step json is noticed later, by read_demo_args.
  bool null() override { return true; }
  bool boolean(bool v) override {
    if (at({"signature"})) out_.signature = v;
    return true;
  }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& v) override {
    if (at({"path"})) {
      out_.path = std::move(v);
      out_.has_path = true;
    } else if (at({"demo", "rest"})) {
      out_.demo.rest = std::move(v);
    } else if (in_step(4) && keys_[3] == "json") {
      step().json = std::move(v);
      has_json_.back() = true;
    } else if (DemoText* t = in_step(4) ? text_slot(keys_[3]) : nullptr) {
      t->kind = DemoText::Text;
      t->value = std::move(v);
    } else if (DemoText* r = in_step(5) && keys_[4] == "ref" ? text_slot(keys_[3]) : nullptr) {
      r->kind = DemoText::Ref;
      r->value = std::move(v);
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (at({"demo"})) {
      // A repeated member replaces the earlier one, as in a parsed object.
      has_demo_ = true;
      // Cleared together with the demo, so a second "demo" without a steps array is refused even
      // when the first had one.
      has_steps_ = false;
      out_.demo = DemoDocument();
      has_json_.clear();
    }
    if (in_step(3) && !is_array_.empty() && is_array_.back()) {
      out_.demo.steps.emplace_back();
      // Grows with demo.steps and is cleared with it, so index i means the same step in both.
      has_json_.push_back(false);
    }
    push(false);
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    if (at({"demo", "steps"})) {
      has_steps_ = true;
      out_.demo.steps.clear();
      has_json_.clear();
    }
    push(true);
    return true;
  }
  bool end_array() override { return pop(); }
  bool key(string_t& k) override {
    // A key replaces the one before it in the same object, so when a value arrives keys_ spells
    // its full path.
    keys_.back() = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // sax_parse's own result is not looked at; this flag is how read_demo_args learns that the
    // text was not JSON.
    failed_ = true;
    return false;
  }

  bool failed_ = false, has_demo_ = false, has_steps_ = false;
  std::vector<bool> has_json_;

 private:
  void push(bool array) {
    // The new container has no key yet. In an object key() fills the slot; in an array it stays
    // empty, which is why step members sit at keys_[3], behind the empty slot of the steps array.
    keys_.emplace_back();
    is_array_.push_back(array);
  }
  bool pop() {
    keys_.pop_back();
    is_array_.pop_back();
    return true;
  }
  // The open containers' keys (arrays hold ""), the innermost last.
  bool at(std::initializer_list<const char*> path) const {
    // The match is exact in depth: the string in {"demo":{"rest":"{}"}} arrives with keys_ holding
    // demo and rest, while a "rest" one level deeper does not match.
    if (keys_.size() != path.size()) return false;
    std::size_t i = 0;
    for (const char* k : path)
      if (is_array_[i] || keys_[i++] != k) return false;
    return true;
  }
  // Inside a step object of demo.steps at nesting `depth` (3: the steps array itself).
  bool in_step(std::size_t depth) const {
    // A step's own "json" is at depth 4 (demo, steps, empty, json) and the reference in
    // {"html":{"ref":"r"}} at depth 5. Callers read keys_[3] and keys_[4] only after this has
    // confirmed the depth.
    if (keys_.size() != depth || keys_.size() < 3) return false;
    for (std::size_t i = 3; i < depth; ++i)
      if (is_array_[i]) return false;
    if (is_array_[0] || keys_[0] != "demo" || is_array_[1] || keys_[1] != "steps" || !is_array_[2]) return false;
    return depth == 3 || !out_.demo.steps.empty();
  }
  DemoStep& step() { return out_.demo.steps.back(); }
  DemoText* text_slot(const std::string& key) {
    if (key == "html") return &step().html;
    if (key == "css") return &step().css;
    return nullptr;
  }

  DemoArgs& out_;
  std::vector<std::string> keys_;
  std::vector<bool> is_array_;
};

// Folds one UTF-16 unit into both accumulators. Each must come in as a whole number from 0 to 2^32
// - 1, and leaves as one, so calls can be chained.
void fold_unit(double& h1, double& h2, std::uint32_t c) {
  // The products are whole numbers below 2^55 and 2^64 once rounded, so their residues modulo 2^32
  // (the page's x % 2^32, made non-negative) are their low 32 bits; fmod takes 100 times longer.
  const auto i32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(h1));
  // The xor works on signed 32-bit values as in JavaScript, so the product may be negative:
  // 2166136261 enters as -2128831035.
  const double product1 = static_cast<double>(i32 ^ static_cast<std::int32_t>(c)) * 16777619.0;
  // Going through a signed 64-bit integer keeps the two's complement bits, and the mask then gives
  // the non-negative residue: an xor result of -1 gives -16777619, which becomes 4278189677.
  h1 = static_cast<double>(static_cast<std::uint64_t>(static_cast<std::int64_t>(product1)) & 0xFFFFFFFFu);
  // Product and sum are each rounded to a double, and that rounding is part of the signature;
  // exact integer arithmetic would give other values once past 2^53.
  const double product2 = (h2 + static_cast<double>(c)) * 2246822507.0 + 1.0;
  // This value can pass 2^63, so it is converted straight to unsigned; a signed conversion could
  // overflow.
  h2 = static_cast<double>(static_cast<std::uint64_t>(product2) & 0xFFFFFFFFu);
}

void append_text(std::string& out, const DemoText& t, const TextStore& store) {
  if (t.kind == DemoText::Ref) {
    // The store appends the text to out itself; a reference it does not hold ends the whole write,
    // and the page is told to send the texts again.
    if (!store.append(t.value, out)) throw CommandError(kTextGone);
  } else {
    out += t.value;
  }
}

// The texts of every step, references expanded; the document's own copies are freed as they go.
std::vector<StepTexts> expand(DemoDocument& demo, const TextStore& store) {
  std::vector<StepTexts> texts(demo.steps.size());
  for (std::size_t i = 0; i < demo.steps.size(); ++i) {
    DemoStep& s = demo.steps[i];
    for (auto [from, to] : {std::pair{&s.html, &texts[i].html}, std::pair{&s.css, &texts[i].css}}) {
      if (from->kind == DemoText::None) continue;
      // Makes the text present even when it is empty, so write_step writes "" for it and does not
      // leave the 0.
      to->emplace();
      append_text(**to, *from, store);
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(from->value);
    }
  }
  return texts;
}

// One step's JSON with its texts written in place of their 0 placeholders.
void write_step(std::string& out, std::string_view json, StepTexts& t) {
  // Everything before done is already in out. For {"id":1,"html":0,"css":0} with both texts, bytes
  // 0 to 14 are copied, then the html text, bytes 16 to 22, the css text, and last the closing
  // brace.
  std::size_t done = 0;
  // A text the step does not have counts as written, so its member, if there is one, is copied
  // unchanged.
  bool html_done = !t.html, css_done = !t.css;
  const bool object = for_each_member(json, [&](std::string_view key, std::size_t b, std::size_t e) {
    std::optional<std::string>* text = key == "html" ? &t.html : key == "css" ? &t.css : nullptr;
    // Just a bare 0 is a placeholder; a member with another value is left as it is, and its text
    // then fails the check below.
    if (!text || !*text || json.substr(b, e - b) != "0") return;
    out.append(json.substr(done, b - done));
    append_json_string(out, **text);
    // Frees the text and also marks it as used, so a second member of the same name keeps its 0.
    text->reset();
    (key == "html" ? html_done : css_done) = true;
    done = e;
  });
  // A text with no placeholder would be lost without notice, so the write is given up.
  if (!object || !html_done || !css_done) throw CommandError("A step of the demo does not match its texts.");
  out.append(json.substr(done));
}

void append_script_safe(std::string& out, std::string_view json) {
  constexpr std::string_view close = "</script>";
  for (std::size_t at = 0;;) {
    const std::size_t hit = json.find(close, at);
    if (hit == std::string_view::npos) {
      out.append(json.substr(at));
      return;
    }
    out.append(json.substr(at, hit - at));
    // JSON reads \/ as a plain slash, so the parsed text is unchanged while an HTML parser no
    // longer sees the end of the script. The sequence can occur only inside a JSON string, where
    // this escape is allowed.
    out += "<\\/script>";
    at = hit + close.size();
  }
}

// Room for the whole text once written, so that it is never copied to a larger buffer while the texts
// it is made of are still held. JSON escapes lengthen a page by a few percent; room left unused is
// never touched.
std::size_t room_for(const DemoDocument& demo, const DedupResult& dd) {
  std::size_t n = demo.rest ? demo.rest->size() : 0;
  for (const auto& s : demo.steps) n += s.json.size();
  for (const auto& t : dd.steps) n += (t.html ? t.html->size() : 0) + (t.css ? t.css->size() : 0);
  // The 8 covers an asset's four quotes, its colon and its comma, with two bytes to spare.
  for (const auto& [token, value] : dd.assets) n += token.size() + value.size() + 8;
  // A quarter more for escapes: 8,000,000 bytes of content reserve 10,004,096. It is an estimate,
  // and a text with more escapes still grows the string.
  return n + n / 4 + 4096;
}

}  // namespace

bool has_top_level_key(std::string_view s, std::string_view key) {
  bool found = false;
  // Keys are compared as written, escapes undecoded, and a key found counts even if the walk later
  // stops on malformed text.
  for_each_member(s, [&](std::string_view k, std::size_t, std::size_t) { found = found || k == key; });
  return found;
}

namespace {

// The shape the page sends, read by scanning: the texts are decoded straight from the argument text.
// Anything unexpected (another type, an escaped key, a repeated key, text after the object) answers
// false and is left to the JSON reader, which decides the exact answer.
bool read_demo_fast(std::string_view raw, DemoArgs& out) {
  using namespace json_scan;
  std::size_t first = 0, last = raw.size();
  while (first < last && is_ws(raw[first])) ++first;
  while (last > first && is_ws(raw[last - 1])) --last;
  // The value must end where the trimmed text ends; otherwise something follows it and the strict
  // reader has to judge.
  if (skip_value(raw, first) != last) return false;
  // ok only ever goes from true to false. The walks carry on after a failure, but string_into then
  // decodes nothing more.
  bool ok = true, has_demo = false, has_signature = false;
  const auto string_into = [&](std::string_view v, std::string& to) { ok = ok && !v.empty() && v[0] == '"' && decode_string(v, to); };
  const auto text_into = [&](std::string_view v, DemoText& t) {
    // A kind already set means the member is repeated, which the JSON reader settles by letting
    // the later one win.
    if (t.kind != DemoText::None) ok = false;
    if (!v.empty() && v[0] == '"') {
      t.kind = DemoText::Text;
      string_into(v, t.value);
      return;
    }
    t.kind = DemoText::Ref;
    bool has_ref = false;
    const bool object = for_each_member(v, [&](std::string_view k, std::size_t b, std::size_t e) {
      // The object must hold "ref" exactly once and nothing else.
      if (k != "ref" || has_ref) ok = false;
      has_ref = true;
      string_into(v.substr(b, e - b), t.value);
    });
    ok = ok && object && has_ref;
  };
  const auto step_into = [&](std::string_view v, DemoStep& st) {
    bool has_json = false;
    const bool object = for_each_member(v, [&](std::string_view k, std::size_t b, std::size_t e) {
      const std::string_view value = v.substr(b, e - b);
      if (k == "json" && !has_json) {
        has_json = true;
        string_into(value, st.json);
      } else if (k == "html") {
        text_into(value, st.html);
      } else if (k == "css") {
        text_into(value, st.css);
      } else {
        // Also reached by a repeated "json" and by an escaped spelling of a known key.
        ok = false;
      }
    });
    ok = ok && object && has_json;
  };
  const auto demo_into = [&](std::string_view v) {
    bool has_steps = false;
    // Each of these runs the walk first and reads `ok` after it, since the callbacks clear it.
    const bool object = for_each_member(v, [&](std::string_view k, std::size_t b, std::size_t e) {
      const std::string_view value = v.substr(b, e - b);
      if (k == "steps" && !has_steps) {
        has_steps = true;
        const bool array = for_each_element(value, [&](std::size_t sb, std::size_t se) {
          // The reference from emplace_back stays valid here because step_into adds no steps.
          step_into(value.substr(sb, se - sb), out.demo.steps.emplace_back());
        });
        ok = ok && array;
      } else if (k == "rest" && !out.demo.rest) {
        string_into(value, out.demo.rest.emplace());
      } else {
        ok = false;
      }
    });
    ok = ok && object && has_steps;
  };
  const bool object = for_each_member(raw.substr(first, last - first), [&](std::string_view k, std::size_t b, std::size_t e) {
    // The walk counts from the trimmed text, so first is added back: with two leading spaces,
    // offset 8 is raw[10].
    const std::string_view value = raw.substr(first + b, e - b);
    if (k == "path" && !out.has_path) {
      out.has_path = true;
      string_into(value, out.path);
    } else if (k == "signature" && !has_signature && (value == "true" || value == "false")) {
      has_signature = true;
      out.signature = value == "true";
    } else if (k == "demo" && !has_demo) {
      has_demo = true;
      demo_into(value);
    } else if (k.find('\\') != std::string_view::npos || k == "path" || k == "signature" || k == "demo") {
      // Other top-level members are ignored, but an escaped key might spell one of the three
      // names, and a known name gets here only when repeated or, for "signature", when its value
      // is not a boolean.
      ok = false;
    }
  });
  return ok && object && has_demo;
}

}  // namespace

DemoArgs read_demo_args(const Args& args) {
  DemoArgs out;
  if (read_demo_fast(args.raw(), out)) return out;
  // The fast reader may have filled part of out before refusing, so the second reading starts from
  // an empty one.
  out = DemoArgs();
  DemoHandler h(out);
  json::sax_parse(args.raw(), &h, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (h.failed_) throw ArgError(kArgumentsNotJson);
  if (!h.has_demo_ || !h.has_steps_) throw ArgError(args.error("demo", "expected an object with a steps array"));
  for (std::size_t i = 0; i < out.demo.steps.size(); ++i) {
    if (!h.has_json_[i]) throw ArgError(args.error("demo", "step " + std::to_string(i) + " has no json"));
  }
  return out;
}

std::string write_project_text(DemoDocument demo, const TextStore& store) {
  auto dd = dedupe_step_texts(expand(demo, store));
  std::string out;
  out.reserve(room_for(demo, dd));
  // Comes after reserve, when the buffer has its final address, and before the first write touches
  // its pages.
  advise_huge_pages(out.data(), out.capacity());
  out = "{\"steps\":[";
  for (std::size_t i = 0; i < demo.steps.size(); ++i) {
    if (i) out += ',';
    write_step(out, demo.steps[i].json, dd.steps[i]);
    std::string().swap(demo.steps[i].json);
  }
  out += ']';
  // A project without assets has no "assets" member, whereas the payload writer always writes one,
  // if need be as {}.
  if (!dd.assets.empty()) {
    out += ",\"assets\":{";
    for (std::size_t j = 0; j < dd.assets.size(); ++j) {
      if (j) out += ',';
      append_json_string(out, dd.assets[j].first);
      out += ':';
      append_json_string(out, dd.assets[j].second);
      std::string().swap(dd.assets[j].second);
    }
    out += '}';
  }
  // rest is an object's text whose first and last bytes are dropped as its braces: {"name":"x"}
  // adds "name":"x", and {} adds nothing, not even a comma. It must therefore have no white space
  // around it.
  if (demo.rest && demo.rest->size() > 2) {
    out += ',';
    out.append(*demo.rest, 1, demo.rest->size() - 2);
  }
  out += '}';
  return out;
}

PayloadText write_payload_text(DemoDocument demo, const TextStore& store, bool signature, TextSink& sink) {
  auto dd = dedupe_step_texts(expand(demo, store));
  sink.reserve(room_for(demo, dd));
  PayloadText p;
  if (signature) {
    p.h1 = kSignatureH1;
    p.h2 = kSignatureH2;
  }
  // The signature is folded over the steps and assets JSON piece by piece as they are written; every
  // piece ends on a JSON delimiter, so no character is cut.
  const auto put = [&](std::string_view piece, bool folded) {
    // Only the steps array and the assets object are folded, not the wrapper around them: an empty
    // demo writes {"steps":[],"assets":{}} and folds []{}.
    if (folded && signature) fold_signature(piece, p.h1, p.h2);
    sink.write(piece);
  };
  put("{\"steps\":", false);
  put("[", true);
  // Reused for every piece, so their memory is allocated again only when a larger piece comes.
  std::string one, safe;
  for (std::size_t i = 0; i < demo.steps.size(); ++i) {
    if (i) put(",", true);
    one.clear();
    // Throws before this step reaches the sink, though the pieces before it have already been
    // written there.
    write_step(one, demo.steps[i].json, dd.steps[i]);
    std::string().swap(demo.steps[i].json);
    safe.clear();
    // Escaping comes before the fold, so the signature covers the bytes the sink receives.
    append_script_safe(safe, one);
    put(safe, true);
  }
  put("]", true);
  put(",\"assets\":", false);
  put("{", true);
  for (std::size_t j = 0; j < dd.assets.size(); ++j) {
    one.clear();
    if (j) one += ',';
    append_json_string(one, dd.assets[j].first);
    one += ':';
    put(one, true);
    one.clear();
    append_json_string(one, dd.assets[j].second);
    std::string().swap(dd.assets[j].second);
    safe.clear();
    append_script_safe(safe, one);
    put(safe, true);
  }
  put("}", true);
  put("}", false);
  return p;
}

PayloadText write_payload_text(DemoDocument demo, const TextStore& store, bool signature) {
  struct Into : TextSink {
    std::string& out;
    explicit Into(std::string& o) : out(o) {}
    void reserve(std::size_t n) override { out.reserve(n); }
    void write(std::string_view piece) override { out.append(piece); }
  };
  std::string text;
  Into into(text);
  PayloadText p = write_payload_text(std::move(demo), store, signature, into);
  // Moved only after the last write, since the sink refers to this string throughout.
  p.text = std::move(text);
  return p;
}

void fold_signature(std::string_view s, double& h1, double& h2) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      fold_unit(h1, h2, c);
      ++i;
      continue;
    }
    char32_t cp = next_code_point(s, i);
    // A malformed sequence is folded as the replacement character U+FFFD.
    if (cp == kNotACodePoint) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // Above U+FFFF a character is two units, high surrogate first: U+1F600 folds 0xD83D and then
      // 0xDE00.
      fold_unit(h1, h2, 0xD800 + ((cp - 0x10000) >> 10));
      fold_unit(h1, h2, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      fold_unit(h1, h2, cp);
    }
  }
}

}  // namespace qly
