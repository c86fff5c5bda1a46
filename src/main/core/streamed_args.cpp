#include "core/streamed_args.h"

#include "common/utf8.h"
#include "core/json_text.h"

#include <cstring>
#include <limits>

namespace qly {

namespace {

using Slot = StreamedArgs::Slot;

std::string invalid_type(const json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

// SAX events of the whole argument text. Only values directly under the top-level object are
// looked at; everything else is skipped by depth.
class Handler : public nlohmann::json_sax<json> {
 public:
  explicit Handler(std::vector<std::unique_ptr<Slot>>& slots) : slots_(slots) {}

  bool null() override { return scalar(json()); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override {
    if (in_array(Slot::Bytes)) return element_integer(v < 0 ? json(v) : json(static_cast<std::uint64_t>(v)), v >= 0 && v <= 255, v);
    return scalar(json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (in_array(Slot::Bytes)) {
      if (v <= 255 && current_->state == Slot::Present) {
        current_->data.push_back(static_cast<std::uint8_t>(v));
        return true;
      }
      return element_integer(json(v), v <= 255, 0);
    }
    return scalar(json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override {
    if (depth_ == 1 && current_ && current_->kind == Slot::String) {
      current_->text = std::move(v);
      current_->state = Slot::Present;
      current_ = nullptr;
      return true;
    }
    if (in_array(Slot::Joined)) {
      if (current_->state == Slot::Present) current_->text += v;
      return true;
    }
    return scalar(json(std::move(v)));
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && current_ && current_->kind != Slot::String) {
      current_->state = Slot::Present;
      ++depth_;
      return true;
    }
    return open(json::array());
  }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1 && top_is_object_) {
      current_ = nullptr;
      for (auto& s : slots_)
        if (k == s->key) {
          // A repeated key replaces the earlier value, as in a parsed object.
          current_ = s.get();
          current_->state = Slot::Absent;
          current_->reason.clear();
          current_->text.clear();
          current_->data.clear();
        }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }

 private:
  // Inside the array of a slot of this kind, at element level.
  bool in_array(Slot::Kind kind) const { return depth_ == 2 && current_ && current_->kind == kind; }
  bool in_array() const { return depth_ == 2 && current_ && current_->kind != Slot::String; }
  const char* element_expected() const { return current_->kind == Slot::Bytes ? "u8" : "a string"; }

  bool element_integer(const json& v, bool fits, std::int64_t value) {
    if (current_->state != Slot::Present) return true;  // only the first bad element is reported
    if (fits) {
      current_->data.push_back(static_cast<std::uint8_t>(value));
      return true;
    }
    bad("invalid value: " + describe_json_value(v) + ", expected u8");
    return true;
  }

  void bad(std::string reason) {
    current_->state = Slot::Bad;
    current_->reason = std::move(reason);
    current_->data.clear();
    current_->data.shrink_to_fit();
    current_->text = std::string();
  }

  bool scalar(const json& v) {
    if (depth_ == 0) return true;  // a top-level scalar: read as an empty object
    if (depth_ == 1 && current_) {
      if (v.is_null()) {
        current_->state = Slot::Absent;  // null means missing
      } else {
        current_->state = Slot::Bad;
        current_->reason = invalid_type(v, current_->kind == Slot::String ? "a string" : "a sequence");
      }
      current_ = nullptr;
    } else if (in_array() && current_->state == Slot::Present) {
      bad(invalid_type(v, element_expected()));
    }
    return true;
  }

  bool open(const json& kind) {
    if (depth_ == 0) {
      top_is_object_ = kind.is_object();
    } else if (depth_ == 1 && current_) {
      current_->state = Slot::Bad;
      current_->reason = invalid_type(kind, current_->kind == Slot::String ? "a string" : "a sequence");
      current_ = nullptr;
    } else if (in_array() && current_->state == Slot::Present) {
      bad(invalid_type(kind, element_expected()));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) current_ = nullptr;
    return true;
  }

  std::vector<std::unique_ptr<Slot>>& slots_;
  Slot* current_ = nullptr;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool failed_ = false;
};

// The shape the page sends, read without a general parser: an object whose members are exactly the
// wanted keys, each once, with a string or an array of plain numbers 0 to 255. Anything else (other
// keys, escapes in keys, other value types, out-of-range numbers, bad syntax) returns false and is
// left to the SAX reader, which decides the exact answer.
class FastReader {
 public:
  FastReader(std::string_view text, std::vector<std::unique_ptr<Slot>>& slots)
      : p_(text.data()), end_(text.data() + text.size()), slots_(slots) {}

  bool read() {
    ws();
    if (!eat('{')) return false;
    ws();
    if (eat('}')) return at_end();
    for (;;) {
      std::string_view key;
      if (!plain_key(key)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      Slot* slot = nullptr;
      for (auto& s : slots_)
        if (key == s->key) slot = s.get();
      if (!slot || slot->state != Slot::Absent) return false;
      bool ok = slot->kind == Slot::String  ? string_value(slot->text)
                : slot->kind == Slot::Bytes ? byte_array(slot->data)
                                            : string_array(slot->text);
      if (!ok) return false;
      slot->state = Slot::Present;
      ws();
      if (eat('}')) return at_end();
      if (!eat(',')) return false;
      ws();
    }
  }

 private:
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }

  bool plain_key(std::string_view& key) {
    if (!eat('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
      if (*p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    key = std::string_view(start, p_ - start);
    ++p_;
    return true;
  }

  // One escape at p (just after the backslash): its code point and length, or false.
  bool escape(const char* p, std::uint32_t& cp, std::size_t& len) const {
    if (p >= end_) return false;
    switch (*p) {
      case '"': cp = '"'; len = 1; return true;
      case '\\': cp = '\\'; len = 1; return true;
      case '/': cp = '/'; len = 1; return true;
      case 'b': cp = '\b'; len = 1; return true;
      case 'f': cp = '\f'; len = 1; return true;
      case 'n': cp = '\n'; len = 1; return true;
      case 'r': cp = '\r'; len = 1; return true;
      case 't': cp = '\t'; len = 1; return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - p < 5) return false;
    int u = hex4(p + 1);
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (end_ - p < 11 || p[5] != '\\' || p[6] != 'u') return false;
      int lo = hex4(p + 7);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      cp = 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
      len = 11;
      return true;
    }
    cp = static_cast<std::uint32_t>(u);
    len = 5;
    return true;
  }

  static std::size_t utf8_len(std::uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
  static char* put_utf8(char* o, std::uint32_t cp) {
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | cp >> 6);
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | cp >> 12);
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | cp >> 18);
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
  }

  // Measures first, so the text is allocated once at its exact size (appended when `append`).
  bool string_value(std::string& out, bool append = false) {
    if (!eat('"')) return false;
    const char* start = p_;
    std::size_t size = 0;
    const char* q = p_;
    for (;;) {
      const char* stop = q;
      while (stop < end_ && *stop != '"' && *stop != '\\' && static_cast<unsigned char>(*stop) >= 0x20) ++stop;
      size += stop - q;
      q = stop;
      if (q == end_ || static_cast<unsigned char>(*q) < 0x20) return false;
      if (*q == '"') break;
      std::uint32_t cp;
      std::size_t len;
      if (!escape(q + 1, cp, len)) return false;
      size += utf8_len(cp);
      q += 1 + len;
    }
    if (!is_valid_utf8(std::string_view(start, q - start))) return false;
    const std::size_t base = append ? out.size() : 0;
    out.resize(base + size);
    char* o = out.data() + base;
    for (const char* r = start; r < q;) {
      if (*r != '\\') {
        const char* stop = r;
        while (stop < q && *stop != '\\') ++stop;
        std::memcpy(o, r, stop - r);
        o += stop - r;
        r = stop;
        continue;
      }
      std::uint32_t cp;
      std::size_t len;
      escape(r + 1, cp, len);
      o = put_utf8(o, cp);
      r += 1 + len;
    }
    p_ = q + 1;
    return true;
  }

  bool string_array(std::string& out) {
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return true;
    for (;;) {
      if (!string_value(out, true)) return false;
      ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
      ws();
    }
  }

  bool byte_array(std::vector<std::uint8_t>& out) {
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return true;
    for (;;) {
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      unsigned v = static_cast<unsigned>(*p_++ - '0');
      if (v != 0) {
        for (int k = 0; k < 2 && p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++k) v = v * 10 + static_cast<unsigned>(*p_++ - '0');
      }
      if (v > 255 || (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E'))) return false;
      out.push_back(static_cast<std::uint8_t>(v));
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        if (p_ < end_ && *p_ <= ' ') ws();
        continue;
      }
      ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
      ws();
    }
  }

  const char* p_;
  const char* end_;
  std::vector<std::unique_ptr<Slot>>& slots_;
};

}  // namespace

std::string& StreamedArgs::string(const char* key) {
  slots_.push_back(std::make_unique<Slot>(Slot{Slot::String, key}));
  return slots_.back()->text;
}

std::vector<std::uint8_t>& StreamedArgs::bytes(const char* key) {
  slots_.push_back(std::make_unique<Slot>(Slot{Slot::Bytes, key}));
  // Each number takes at least two characters ("0,"): reserve the most there can be. Pages that are
  // never written are never mapped, so the reservation itself costs nothing.
  slots_.back()->data.reserve(args_.raw().size() / 2 + 1);
  return slots_.back()->data;
}

std::string& StreamedArgs::joined(const char* key) {
  slots_.push_back(std::make_unique<Slot>(Slot{Slot::Joined, key}));
  // The joined text is never longer than the argument text: reserved once, so appending never moves it.
  slots_.back()->text.reserve(args_.raw().size());
  return slots_.back()->text;
}

void StreamedArgs::clear_slots() {
  for (auto& s : slots_) {
    s->state = Slot::Absent;
    s->reason.clear();
    if (s->kind == Slot::Joined)
      s->text.clear();  // keeps the reservation
    else
      s->text = std::string();
    s->data.clear();
  }
}

void StreamedArgs::read() {
  if (!FastReader(args_.raw(), slots_).read()) {
    clear_slots();
    read_with_sax();
  }
  for (auto& s : slots_) {
    if (s->state == Slot::Absent)
      throw ArgError(args_.error(s->key, "command " + args_.command() + " missing required key " + s->key));
    if (s->state == Slot::Bad) throw ArgError(args_.error(s->key, s->reason));
  }
}

void StreamedArgs::read_with_sax() {
  Handler h(slots_);
  json::sax_parse(args_.raw(), &h, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (h.failed()) throw ArgError(kArgumentsNotJson);
}

}  // namespace qly
