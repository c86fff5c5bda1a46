// The platform-free half of the shell: routes each page call either to a granted shell/plug-in
// command or to the application's dispatcher, holds calls until the setup hook has run, keeps the
// page's event listeners and turns native events into page deliveries. No GTK header here; the
// window backend implements PluginHost.
#pragma once

#include "core/command.h"
#include "core/dispatcher.h"
#include "core/events.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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
  // Runs a script in the top frame of the main window's page.
  virtual void run_script(std::string script) = 0;
};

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

// The script that hands one event to the page's listeners; nullopt when the payload is not exactly
// one JSON value (it becomes script text, so nothing else may pass).
std::optional<std::string> event_delivery_script(const std::string& event, const std::string& payload_json);

class Bridge {
 public:
  Bridge(Dispatcher& dispatcher, PluginHost& host) : dispatcher_(dispatcher), host_(host) {}

  // One page call, on the window thread. Calls that arrive before open() are held.
  void invoke(std::string command, std::string args_json, ResponderPtr responder);

  // The setup hook has run: deliver the held calls in their order, and every later call at once.
  void open();
  bool is_open() const { return open_; }

  // A new document was committed in the main frame: its listeners are gone.
  void page_changed() { events_.clear(); }

  // Delivers a native event to the page's listeners (window thread).
  void deliver_event(const std::string& event, const std::string& payload_json);
  // The same with the script already built by event_delivery_script.
  void deliver_script(const std::string& event, std::string script);

  const EventRegistry& events() const { return events_; }

  // Test builds: told the key of every granted plug-in call before it runs.
  void set_plugin_observer(std::function<void(const std::string&)> f) { observer_ = std::move(f); }

 private:
  void route(std::string command, std::string args_json, ResponderPtr responder);
  void plugin_call(const std::string& key, const Args& args, Reply& reply);

  Dispatcher& dispatcher_;
  PluginHost& host_;
  EventRegistry events_;
  bool open_ = false;
  std::function<void(const std::string&)> observer_;
  std::vector<std::tuple<std::string, std::string, ResponderPtr>> held_;
};

// The application's event sink, built by the entry point before the window exists: callable from any
// thread. Once the window is attached, `post` runs its task on the window thread (in order) and
// returns false when it cannot; the bridge is reached only from there.
class PageEvents : public EventSink {
 public:
  using Poster = std::function<bool(std::function<void()>)>;
  PageEvents() = default;
  void attach(Poster post, Bridge* bridge);
  bool emit(const std::string& event, std::string payload_json) override;

 private:
  std::mutex mu_;
  Poster post_;
  Bridge* bridge_ = nullptr;
};

}  // namespace qly::shell
