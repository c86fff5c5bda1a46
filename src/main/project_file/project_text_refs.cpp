/*
 * Finds the large html and css strings in a project's JSON text by scanning for value bounds, and
 * later trades them for store references. large_step_texts locates the steps and assets values,
 * decodes the assets into a table, then decodes each step's strings, expands their tokens from
 * that table and drops what stays small. put_step_text_refs takes over that list, moves the texts
 * into the store and builds the JSON answer. Entry n belongs to step n in both, so empty entries
 * are kept.
 */
#include "project_file/project_text_refs.h"

#include "common/utf8.h"
#include "core/command.h"
#include "project_file/json_scan.h"

#include <cstring>
#include <map>

namespace qly {

namespace json_scan {

namespace {

// Reads four characters without a bounds check, so the caller must have made sure of them. Any
// non-hex character gives -1; "00e9" gives 0xE9.
int hex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = p[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

// Expects no surrogate and nothing above 0x10FFFF, which decode_string ensures. 0x20AC takes the
// three-byte branch: E2 82 AC.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Takes the literal with its quotes. On false, out may hold the part decoded so far, so it must
// not be used.
bool decode_string(std::string_view q, std::string& out) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  const std::string_view body = q.substr(1, q.size() - 2);
  if (!is_valid_utf8(body)) return false;
  out.clear();
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    const char* stop = static_cast<const char*>(std::memchr(body.data() + i, '\\', body.size() - i));
    const std::size_t run = stop ? static_cast<std::size_t>(stop - body.data()) : body.size();
    for (std::size_t k = i; k < run; ++k)
      if (static_cast<unsigned char>(body[k]) < 0x20 || body[k] == '"') return false;
    out.append(body.substr(i, run - i));
    i = run;
    if (i >= body.size()) break;
    if (i + 1 >= body.size()) return false;
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return false;
    }
    if (i + 4 > body.size()) return false;
    const int u = hex4(body.data() + i);
    i += 4;
    // A low surrogate with no high one before it has no UTF-8 form, so the whole string is
    // refused.
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
    if (u < 0xD800 || u > 0xDBFF) {
      put_utf8(out, static_cast<std::uint32_t>(u));
      continue;
    }
    if (i + 6 > body.size() || body[i] != '\\' || body[i + 1] != 'u') return false;
    const int lo = hex4(body.data() + i + 2);
    if (lo < 0xDC00 || lo > 0xDFFF) return false;
    i += 6;
    put_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00));
  }
  return true;
}

}  // namespace json_scan

namespace {

using json_scan::decode_string;

// A member's string, decoded, or nothing when it is no string the page would hold as such.
std::optional<std::string> string_at(std::string_view value) {
  std::string out;
  if (value.empty() || value.front() != '"' || !decode_string(value, out)) return std::nullopt;
  return out;
}

// Only texts that are or may become large are worth decoding: a token ("@@A", perhaps escaped) may
// expand.
bool worth_decoding(std::string_view raw) {
  return raw.size() >= kTextRefMin || raw.find('@') != std::string_view::npos ||
         raw.find("\\u") != std::string_view::npos;
}

}  // namespace

std::optional<std::vector<StepTexts>> large_step_texts(std::string_view text) {
  // The last of repeated members counts, as JSON.parse reads them.
  std::string_view steps, assets;
  const bool object = json_scan::for_each_member(text, [&](std::string_view key, std::size_t b, std::size_t e) {
    if (key == "steps") steps = text.substr(b, e - b);
    if (key == "assets") assets = text.substr(b, e - b);
  });
  if (!object || steps.empty() || steps.front() != '[') return std::nullopt;

  std::map<std::string, std::string, std::less<>> table;
  const bool has_table = !assets.empty() && assets.front() == '{';
  if (has_table) {
    json_scan::for_each_member(assets, [&](std::string_view raw_key, std::size_t b, std::size_t e) {
      std::string key;
      // raw_key is a view into assets without its quotes; decode_string needs them, so the view
      // grows by one byte at each end.
      if (!decode_string(assets.substr(&raw_key.front() - 1 - assets.data(), raw_key.size() + 2), key)) return;
      // A repeated key whose last value is no usable string also removes the earlier one.
      if (auto value = string_at(assets.substr(b, e - b)))
        table[key] = std::move(*value);
      else
        table.erase(key);
    });
  }
  const auto lookup = [&table](std::string_view token) -> const std::string* {
    auto it = table.find(token);
    return it == table.end() ? nullptr : &it->second;
  };

  std::vector<StepTexts> out;
  const bool array = json_scan::for_each_element(steps, [&](std::size_t b, std::size_t e) {
    // Added before the element is examined, so a step without large texts still holds its place.
    StepTexts& st = out.emplace_back();
    const std::string_view step = steps.substr(b, e - b);
    json_scan::for_each_member(step, [&](std::string_view key, std::size_t vb, std::size_t ve) {
      if (key != "html" && key != "css") return;
      std::optional<std::string>& slot = key == "html" ? st.html : st.css;
      const std::string_view raw = step.substr(vb, ve - vb);
      // Assigning nullopt matters for a repeated member: a small last value clears an earlier
      // large one.
      slot = worth_decoding(raw) ? string_at(raw) : std::nullopt;
    });
    for (auto* t : {&st.html, &st.css}) {
      if (!*t) continue;
      // The page expands tokens only with a table that is an object.
      if (has_table) **t = rehydrate_assets(std::move(**t), lookup);
      // Measured after expansion, since a short token can grow past the limit and a heavily
      // escaped text can shrink below it.
      if ((*t)->size() < kTextRefMin) t->reset();
    }
  });
  if (!array) return std::nullopt;
  return out;
}

std::string put_step_text_refs(std::vector<StepTexts> steps, TextStore& store) {
  ordered_json list = ordered_json::array();
  for (auto& s : steps) {
    ordered_json entry = ordered_json::object();
    for (auto [text, key, length] : {std::tuple{&s.html, "html", "htmlLength"}, std::tuple{&s.css, "css", "cssLength"}}) {
      if (!*text) continue;
      // Counted before the text is moved away, in UTF-16 units as a page string's length is: a
      // four-byte character counts as 2.
      const std::size_t units = utf16_length(**text);
      std::string ref = store.put(std::move(**text));
      text->reset();
      // Without a reference the length is left out too, so the two members appear together or not
      // at all.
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
