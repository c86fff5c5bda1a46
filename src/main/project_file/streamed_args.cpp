#include "project_file/streamed_args.h"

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
    if (in_bytes()) return element_integer(v < 0 ? json(v) : json(static_cast<std::uint64_t>(v)), v >= 0 && v <= 255, v);
    return scalar(json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (in_bytes()) {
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
    return scalar(json(std::move(v)));
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && current_ && current_->kind == Slot::Bytes) {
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
  // Inside the array of a byte slot, at element level.
  bool in_bytes() const { return depth_ == 2 && current_ && current_->kind == Slot::Bytes; }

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
    } else if (in_bytes() && current_->state == Slot::Present) {
      bad(invalid_type(v, "u8"));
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
    } else if (in_bytes() && current_->state == Slot::Present) {
      bad(invalid_type(kind, "u8"));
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

void StreamedArgs::read() {
  Handler h(slots_);
  json::sax_parse(args_.raw(), &h, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (h.failed()) {
    // Text that is not JSON reads as an empty argument object.
    for (auto& s : slots_) {
      s->state = Slot::Absent;
      s->text.clear();
      s->data.clear();
    }
  }
  for (auto& s : slots_) {
    if (s->state == Slot::Absent)
      throw ArgError(args_.error(s->key, "command " + args_.command() + " missing required key " + s->key));
    if (s->state == Slot::Bad) throw ArgError(args_.error(s->key, s->reason));
  }
}

}  // namespace qly
