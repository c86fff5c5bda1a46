// Native events to the page ("capture-step-received", "desktop-capture-error").
#pragma once

#include <string>

namespace qly {

// Thread-safe: callable from any thread; the shell delivers on its window thread to every listener
// registered through the page's event.listen. Returns false when the event could not be queued.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit(const std::string& event, std::string payload_json) = 0;
};

}  // namespace qly
