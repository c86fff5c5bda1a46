// Native events to the page ("capture-step-received", "desktop-capture-error").
#pragma once

#include <string>
#include <utility>

namespace qly {

// Thread-safe: callable from any thread; the shell delivers on its window thread to every listener
// registered through the page's event.listen. Returns false when the event could not be queued.
class EventSink {
 public:
  enum class Delivery { sent, no_listener, failed };

  virtual ~EventSink() = default;
  virtual bool emit(const std::string& event, std::string payload_json) = 0;

  // Like emit, for a sender that can try again later: while no page listens for the event (the page
  // is loading, or its web process has ended), nothing is held and the answer is no_listener.
  virtual Delivery emit_to_listener(const std::string& event, std::string payload_json) {
    return emit(event, std::move(payload_json)) ? Delivery::sent : Delivery::failed;
  }
};

}  // namespace qly
