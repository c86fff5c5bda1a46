// The platform-free half of the shell: routes each page call either to a granted shell/plug-in
// command or to the application's dispatcher, holds calls until the setup hook has run, keeps the
// page's event listeners and hands native events to the page as text. No GTK header here; the
// window backend implements PluginHost.
#pragma once

#include "core/command.h"
#include "core/dispatcher.h"
#include "core/events.h"

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qly::shell {

// What the page asked of the file dialog plug-in.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // shell globs such as "*.qly"
};
struct DialogRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::optional<std::string> default_path;  // save: suggested name, or a full path
  std::vector<FileFilter> filters;
};

// Reads the options object of "plugin:dialog|open" / "plugin:dialog|save". Fields of the wrong
// type are rejected with the argument text, like the application's own commands.
DialogRequest parse_dialog_options(bool save, const Args& args);

// The window-system side of the granted plug-in commands. Called on the window thread only.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Shows the system file chooser; answers the chosen path (a JSON string, an array of them when
  // `multiple`) or null when the user cancels.
  virtual void show_file_dialog(const DialogRequest& req, Reply reply) = 0;
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() = 0;
  virtual std::string title() = 0;
  // Hands one event to the listeners in the main window's top frame. The payload travels as text
  // that the page parses; it is never script source.
  virtual void emit_to_page(const std::string& event, std::string payload_json) = 0;
  // The page's answer to "close-requested": it may close the window now.
  virtual void close_window() {}
};

// The command with which the page closes the window after the shell asked it ("close-requested").
inline constexpr std::string_view kCloseWindowCommand = "close_window";

// The page's listeners of native events, by the id the page holds for each.
class EventRegistry {
 public:
  uint64_t listen(const std::string& event);
  bool unlisten(uint64_t id);
  bool has_listeners(const std::string& event) const;
  void clear();  // a new document has no listeners
  std::size_t size() const { return by_id_.size(); }

 private:
  uint64_t next_ = 1;
  std::map<uint64_t, std::string> by_id_;
};

class PageEvents;

class Bridge {
 public:
  Bridge(Dispatcher& dispatcher, PluginHost& host, PageEvents& events)
      : dispatcher_(dispatcher), host_(host), events_(events) {}

  // One page call, on the window thread. Calls that arrive before open() are held.
  void invoke(std::string command, std::string args_json, ResponderPtr responder);

  // The setup hook has run: deliver the held calls in their order, and every later call at once.
  void open();
  bool is_open() const { return open_; }

  // A new document was committed in the main frame: its listeners are gone.
  void page_changed();

  // Test builds: told the key of every granted plug-in call before it runs.
  void set_plugin_observer(std::function<void(const std::string&)> f) { observer_ = std::move(f); }

 private:
  void route(std::string command, std::string args_json, ResponderPtr responder);
  void plugin_call(const std::string& key, const Args& args, Reply& reply);

  Dispatcher& dispatcher_;
  PluginHost& host_;
  PageEvents& events_;
  bool open_ = false;
  std::function<void(const std::string&)> observer_;
  std::vector<std::tuple<std::string, std::string, ResponderPtr>> held_;
};

// The application's event sink, built by the entry point before the window exists; emit is callable
// from any thread. The payload is one JSON text written by the native side itself (it is not checked
// again). An event for which the page has no listener yet (the page is loading or reloading) is held
// for the first one; when the hold is full, emit answers false, so the sender can report the failure
// instead of a success that is then lost.
struct EventHoldLimits {
  std::size_t events = 64;
  std::size_t bytes = std::size_t{256} << 20;
};

class PageEvents : public EventSink {
 public:
  using Limits = EventHoldLimits;
  // `post` runs its task on the window thread, in order, and returns false when it cannot; `deliver`
  // hands one event to the page (window thread).
  using Poster = std::function<bool(std::function<void()>)>;
  using Deliver = std::function<void(const std::string& event, std::string payload_json)>;

  explicit PageEvents(Limits limits = {}) : limits_(limits) {}
  void attach(Poster post, Deliver deliver);
  bool emit(const std::string& event, std::string payload_json) override;
  Delivery emit_to_listener(const std::string& event, std::string payload_json) override;

  // The page's listeners (window thread). A new listener first gets the events held for its name.
  uint64_t listen(const std::string& event);
  bool unlisten(uint64_t id);
  void page_changed();  // a new document has no listeners
  std::size_t held() const;

 private:
  bool hold(const std::string& event, std::string& payload);  // under mu_
  void deliver(const std::string& event, std::string payload);

  const Limits limits_;
  mutable std::mutex mu_;
  Poster post_;
  Deliver deliver_;
  EventRegistry listeners_;
  std::deque<std::pair<std::string, std::string>> held_;
  std::size_t held_bytes_ = 0;
};

}  // namespace qly::shell
