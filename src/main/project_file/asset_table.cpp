#include "project_file/asset_table.h"

#include "common/utf8.h"

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

// The page's expressions are mirrored by plain scans. Their delimiters are all ASCII and `[^>]`,
// `[\s\S]` take any code unit, so matching on UTF-8 bytes finds the same matches; only the lookahead
// after "<style" and the blank-sheet test need whole code points, and lengths are counted in UTF-16
// units as the page counts them.
namespace qly {

namespace {

constexpr std::size_t kWholeBlobMin = 5000;
constexpr std::size_t kSheetMin = 120;
constexpr std::size_t kStyleBodyMin = 256;
constexpr std::size_t kInlineSvgMin = 300;
constexpr std::string_view kSheetSeparator = "/*@@quillory-sheet@@*/";

// What the page's `\s` and String.prototype.trim take: its white space and line terminators. Unlike
// Unicode's White_Space it holds U+FEFF and not U+0085.
bool is_js_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0xa0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000: case 0xfeff:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// First place at or after `from` where `lit` (lower case, starting with a character that has no case)
// stands in any ASCII letter case, as /i without the u flag matches it.
std::size_t find_ci(std::string_view s, std::size_t from, std::string_view lit) {
  const char first = lit[0];
  const char* base = s.data();
  while (from + lit.size() <= s.size()) {
    const void* hit = std::memchr(base + from, first, s.size() - from - lit.size() + 1);
    if (!hit) return std::string_view::npos;
    const std::size_t at = static_cast<const char*>(hit) - base;
    std::size_t k = 1;
    while (k < lit.size() && ascii_lower(base[at + k]) == lit[k]) ++k;
    if (k == lit.size()) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool is_word_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a token "@@A<digits>@@" that starts with the "@@A" at `at` ends, or npos when none does.
std::size_t token_end(std::string_view s, std::size_t at) {
  std::size_t j = at + 3;
  while (j < s.size() && is_digit(s[j])) ++j;
  if (j == at + 3 || s.compare(j, 2, "@@") != 0) return std::string_view::npos;
  return j + 2;
}

bool holds_asset_token(std::string_view s) {
  for (std::size_t at = s.find("@@A"); at != std::string_view::npos; at = s.find("@@A", at + 1))
    if (token_end(s, at) != std::string_view::npos) return true;
  return false;
}

bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_js_space(next_code_point(s, i))) return false;
  return true;
}

// Values are told apart by their SHA-256: the table then holds 32 bytes per value instead of a copy
// of every captured page, which doubled a large demo's memory while it was written.
using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;
struct DigestHash {
  std::size_t operator()(const Digest& d) const {
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};
Digest digest(std::string_view v) {
  Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(v.data()), v.size(), d.data());
  return d;
}

class Deduper {
 public:
  DedupResult result;

  std::string blob(std::string text, std::size_t threshold) {
    if (text.empty()) return text;
    const Digest key = digest(text);
    if (auto it = value_to_token_.find(key); it != value_to_token_.end()) return it->second;
    return fresh_blob(std::move(text), key, threshold);
  }

  // The same for a piece of a larger text, copied only when it is not in the table yet.
  std::string blob_of(std::string_view piece, std::size_t threshold) {
    if (piece.empty()) return std::string();
    const Digest key = digest(piece);
    if (auto it = value_to_token_.find(key); it != value_to_token_.end()) return it->second;
    return fresh_blob(std::string(piece), key, threshold);
  }

  std::string fresh_blob(std::string text, const Digest& key, std::size_t threshold) {
    const bool small = utf16_length(text) < threshold;
    std::string scanned = scan(std::move(text));
    if (small) return scanned;
    // Made after the scan, so it is numbered after every token found inside the text. The scan may
    // have stored this very text (a sheet that is one data URI or one svg); the page's map then
    // answers the newer token from here on, so this one replaces it.
    std::string tok = new_token();
    value_to_token_.insert_or_assign(key, tok);
    result.assets.emplace_back(tok, std::move(scanned));
    return tok;
  }

  std::string stylesheet_bundle(std::string css) {
    if (css.empty()) return css;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = css.find("/*@@"); at != std::string::npos;) {
      std::size_t end = std::string::npos;
      if (css.compare(at + 4, 18, "quillory-sheet@@*/") == 0) end = at + 22;
      else if (css.compare(at + 4, 17, "tessary-sheet@@*/") == 0) end = at + 21;
      if (end == std::string::npos) {
        at = css.find("/*@@", at + 1);
        continue;
      }
      parts.emplace_back(std::string_view(css).substr(start, at - start));
      start = end;
      at = css.find("/*@@", end);
    }
    if (parts.empty()) return blob(std::move(css), kWholeBlobMin);
    parts.emplace_back(std::string_view(css).substr(start));
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += kSheetSeparator;
      if (is_blank(parts[i])) out += parts[i];
      else out += blob_of(parts[i], kSheetMin);
    }
    return out;
  }

 private:
  std::unordered_map<Digest, std::string, DigestHash> value_to_token_;
  std::size_t counter_ = 0;

  std::string new_token() { return "@@A" + std::to_string(counter_++) + "@@"; }

  const std::string& token_for(std::string value) {
    auto [it, made] = value_to_token_.try_emplace(digest(value));
    if (made) {
      it->second = new_token();
      result.assets.emplace_back(it->second, std::move(value));
    }
    return it->second;
  }

  std::string scan(std::string text) {
    if (text.empty()) return text;
    std::string out = style_bodies(std::move(text));
    out = data_uris(std::move(out));
    return inline_svgs(std::move(out));
  }

  // One pass of an element expression: `open` in any case, a lookahead on the character after it, the
  // opening tag's end, then the shortest body up to `close` in any case. `replace` answers the new text
  // for [start, end) of a match with its body at [body, body_end), or false to keep the match.
  // When the tag's end or the closing text is missing after one start it is missing after every later
  // start too, so the pass ends there.
  template <class Ahead, class TagEnd, class Replace>
  std::string element_pass(std::string text, std::string_view open, std::string_view close, Ahead ahead,
                           TagEnd tag_end, Replace replace) {
    std::string out;
    std::size_t done = 0, pos = 0;
    bool changed = false;
    for (;;) {
      const std::size_t at = find_ci(text, pos, open);
      if (at == std::string::npos) break;
      const std::size_t after = at + open.size();
      if (after >= text.size()) break;
      if (!ahead(text, after)) {
        pos = at + 1;
        continue;
      }
      const std::size_t body = tag_end(text, after);
      if (body == std::string::npos) break;
      const std::size_t body_end = find_ci(text, body, close);
      if (body_end == std::string::npos) break;
      const std::size_t end = body_end + close.size();
      std::string with;
      if (replace(text, at, body, body_end, end, with)) {
        if (!changed) out.reserve(text.size());
        out.append(text, done, at - done);
        out += with;
        done = end;
        changed = true;
      }
      pos = end;
    }
    if (!changed) return text;
    out.append(text, done, std::string::npos);
    return out;
  }

  std::string style_bodies(std::string text) {
    if (text.find("style") == std::string::npos) return text;
    auto body = [this](const std::string& s, std::size_t at, std::size_t b, std::size_t be, std::size_t end,
                       std::string& with) {
      std::string inner = s.substr(b, be - b);
      if (utf16_length(inner) < kStyleBodyMin) return false;
      with.assign(s, at, b - at);
      with += blob(std::move(inner), kStyleBodyMin);
      with.append(s, be, end - be);
      return true;
    };
    std::string out = element_pass(
        std::move(text), "<style", "</style>",
        [](const std::string& s, std::size_t i) {
          const char32_t c = next_code_point(s, i);
          return c == '>' || is_js_space(c);
        },
        [](const std::string& s, std::size_t from) {
          const std::size_t gt = s.find('>', from);
          return gt == std::string::npos ? gt : gt + 1;
        },
        body);
    // Nested documents carry their markup escaped inside srcdoc attributes.
    if (out.find("&lt;style") != std::string::npos) {
      out = element_pass(
          std::move(out), "&lt;style", "&lt;/style&gt;",
          [](const std::string& s, std::size_t i) {
            const char32_t c = next_code_point(s, i);
            return c == '&' || is_js_space(c);
          },
          [](const std::string& s, std::size_t from) {
            const std::size_t gt = find_ci(s, from, "&gt;");
            return gt == std::string::npos ? gt : gt + 4;
          },
          body);
    }
    return out;
  }

  // "data:", a run without ; " ' ), ";base64,", then the longest run of base64 characters. The end of
  // the first run is kept between candidates so that many false starts stay linear.
  std::string data_uris(std::string text) {
    std::size_t at = text.find("data:");
    if (at == std::string::npos) return text;
    std::string out;
    std::size_t done = 0, stop = 0;
    bool changed = false;
    while (at != std::string::npos) {
      const std::size_t from = at + 5;
      if (stop < from) stop = text.find_first_of(";\"')", from);
      std::size_t end = std::string::npos;
      if (stop != std::string::npos && stop > from && text.compare(stop, 8, ";base64,") == 0) {
        std::size_t e = stop + 8;
        while (e < text.size() && is_base64_char(static_cast<unsigned char>(text[e]))) ++e;
        if (e > stop + 8) end = e;
      }
      if (end == std::string::npos) {
        at = text.find("data:", at + 1);
        continue;
      }
      if (!changed) out.reserve(text.size());
      out.append(text, done, at - done);
      out += token_for(text.substr(at, end - at));
      done = end;
      changed = true;
      at = text.find("data:", done);
    }
    if (!changed) return text;
    out.append(text, done, std::string::npos);
    return out;
  }

  std::string inline_svgs(std::string text) {
    return element_pass(
        std::move(text), "<svg", "</svg>",
        [](const std::string& s, std::size_t i) { return !is_word_char(static_cast<unsigned char>(s[i])); },
        [](const std::string& s, std::size_t from) {
          const std::size_t gt = s.find('>', from);
          return gt == std::string::npos ? gt : gt + 1;
        },
        [this](const std::string& s, std::size_t at, std::size_t, std::size_t, std::size_t end, std::string& with) {
          std::string m = s.substr(at, end - at);
          if (utf16_length(m) < kInlineSvgMin) return false;
          with = token_for(std::move(m));
          return true;
        });
  }
};

}  // namespace

DedupResult dedupe_step_texts(std::vector<StepTexts> steps) {
  bool literal = false;
  for (const auto& s : steps)
    if ((s.html && holds_asset_token(*s.html)) || (s.css && holds_asset_token(*s.css))) literal = true;
  if (literal) return DedupResult{std::move(steps), {}};
  Deduper d;
  for (auto& s : steps) {
    if (s.html) s.html = d.blob(std::move(*s.html), kWholeBlobMin);
    if (s.css) s.css = d.stylesheet_bundle(std::move(*s.css));
  }
  d.result.steps = std::move(steps);
  return std::move(d.result);
}

std::string rehydrate_assets(std::string text, const std::function<const std::string*(std::string_view)>& lookup) {
  if (text.empty()) return text;
  for (int pass = 0; pass < 5; ++pass) {
    std::size_t at = text.find("@@A");
    if (at == std::string::npos) break;
    bool changed = false;
    std::string out;
    std::size_t done = 0;
    while (at != std::string::npos) {
      const std::size_t end = token_end(text, at);
      if (end == std::string::npos) {
        at = text.find("@@A", at + 1);
        continue;
      }
      const std::string_view tok = std::string_view(text).substr(at, end - at);
      if (const std::string* value = lookup(tok)) {
        if (*value != tok) changed = true;
        out.append(text, done, at - done);
        out += *value;
        done = end;
      }
      at = text.find("@@A", end);
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
    if (!changed) break;
  }
  return text;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

void append_json_string(std::string& out, std::string_view utf8) {
  static const char* hex = "0123456789abcdef";
  out.reserve(out.size() + utf8.size() + 2);
  out.push_back('"');
  std::size_t done = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Eight bytes at a time past runs that need no escape: a byte below 0x20, a quote or a backslash.
    while (i + 8 <= utf8.size()) {
      std::uint64_t w;
      std::memcpy(&w, utf8.data() + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
      const std::uint64_t hit = ((w - ones * 0x20) | (quote - ones) | (slash - ones)) & ~w & highs;
      if (hit) break;
      i += 8;
    }
    if (i >= utf8.size()) break;
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8, done, i - done);
    done = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(utf8, done, std::string_view::npos);
  out.push_back('"');
}

}  // namespace qly
