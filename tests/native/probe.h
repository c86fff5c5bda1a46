// A responder for tests: records the one answer of a command call and lets the test wait for it.
#pragma once

#include "core/command.h"

#include <atomic>
#include <future>
#include <ostream>
#include <string>

namespace qly::tests {

struct Answer {
  bool ok = false;
  std::string text;
  bool as_text = false;  // answered as the text itself rather than as JSON
  bool operator==(const Answer&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Answer& a) {
  return o << (a.ok ? "ok " : "rejected ") << (a.as_text ? "(text) " : "") << a.text;
}

struct Probe : Responder {
  std::promise<Answer> p;
  std::atomic<int> answers{0};
  void resolve(std::string t) override { answers++, p.set_value({true, std::move(t)}); }
  void resolve_text(std::string t) override { answers++, p.set_value({true, std::move(t), true}); }
  void reject(std::string t) override { answers++, p.set_value({false, std::move(t)}); }
};

}  // namespace qly::tests
