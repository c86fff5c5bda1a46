/*
 * Carries calls from the page inward and events outward. A call enters at Bridge::invoke, waits in
 * held_ until open(), and is then routed to the window close, the dispatcher or, if granted, a
 * plug-in command. An event enters PageEvents from any thread and is either held or posted as a
 * task, which looks for a listener again before it hands the payload over. mu_ guards the
 * listeners, the held events and both callbacks, and is released before a callback runs. Nothing
 * reaches the page until attach() has supplied those callbacks.
 */
#include "bridge.h"

#include "permissions.h"
#include "qly_app_identity.h"
#include "qly_build_ids.h"

#include <algorithm>
#include <cctype>

namespace qly::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Globs are case-sensitive; both spellings are offered so that "demo.QLY" is listed under "qly".
void add_globs(const std::string& ext, std::vector<std::string>& out) {
  // An empty extension counts as a wildcard, so the filter then shows every file.
  if (ext.empty() || ext == "*") {
    out.push_back("*");
    return;
  }
  std::string lower = ext, upper = ext;
  // The lambda takes unsigned char because tolower and toupper are undefined for negative char
  // values, which bytes of non-ASCII text can be. "qly" yields "*.qly" and "*.QLY"; "123" has no
  // case and yields one glob.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  out.push_back("*." + lower);
  if (upper != lower) out.push_back("*." + upper);
}

}  // namespace

DialogRequest parse_dialog_options(bool save, const Args& args) {
  DialogRequest req;
  req.save = save;
  auto options = args.optional<json>("options");
  // Absent options, or options that are not an object, mean a plain dialog with the defaults, not
  // an error.
  if (!options || !options->is_object()) return req;
  const json& o = *options;
  // Null counts as absent. The result points into `options`, so it must be used before this
  // function returns.
  auto field = [&](const char* key, json::value_t type, const char* expected) -> const json* {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    bool ok = it->type() == type || (type == json::value_t::string && it->is_string());
    if (!ok) throw ArgError(args.error("options", "invalid type: " + describe_json_value(*it) + " at `" + key +
                                                      "`, expected " + expected));
    return &*it;
  };
  if (auto v = field("multiple", json::value_t::boolean, "a boolean")) req.multiple = v->get<bool>();
  if (auto v = field("directory", json::value_t::boolean, "a boolean")) req.directory = v->get<bool>();
  if (auto v = field("title", json::value_t::string, "a string")) req.title = v->get<std::string>();
  if (auto v = field("defaultPath", json::value_t::string, "a string")) req.default_path = v->get<std::string>();
  if (auto v = field("filters", json::value_t::array, "a sequence")) {
    for (const auto& f : *v) {
      if (!f.is_object()) throw ArgError(args.error("options", "invalid type: " + describe_json_value(f) + " in `filters`, expected a map"));
      FileFilter filter;
      if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = n->get<std::string>();
      if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
        for (const auto& x : *e) {
          if (!x.is_string()) continue;
          std::string ext = x.get<std::string>();
          // One leading dot is dropped, so ".qly" and "qly" give the same globs; a lone "."
          // becomes empty and so matches everything.
          if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
          add_globs(ext, filter.patterns);
        }
      }
      if (filter.name.empty()) filter.name = "Files";
      // A filter left without patterns is dropped, for example one whose extensions are all
      // non-strings.
      if (!filter.patterns.empty()) req.filters.push_back(std::move(filter));
    }
  }
  return req;
}

uint64_t EventRegistry::listen(const std::string& event) {
  // Ids start at 1 and keep rising through clear(), so a late unlisten from an earlier document
  // cannot remove a listener of the new one.
  uint64_t id = next_++;
  by_id_.emplace(id, event);
  return id;
}

bool EventRegistry::unlisten(uint64_t id) { return by_id_.erase(id) != 0; }

bool EventRegistry::has_listeners(const std::string& event) const {
  return std::any_of(by_id_.begin(), by_id_.end(), [&](const auto& p) { return p.second == event; });
}

void EventRegistry::clear() { by_id_.clear(); }

void Bridge::invoke(std::string command, std::string args_json, ResponderPtr responder) {
  if (!open_) {
    held_.emplace_back(std::move(command), std::move(args_json), std::move(responder));
    return;
  }
  route(std::move(command), std::move(args_json), std::move(responder));
}

void Bridge::open() {
  if (open_) return;
  // Set before the held calls run, and the list is moved out first: a call that arrives while one
  // of them is routed goes straight through instead of growing the vector being walked.
  open_ = true;
  auto held = std::move(held_);
  held_.clear();
  for (auto& [c, a, r] : held) route(std::move(c), std::move(a), std::move(r));
}

void Bridge::route(std::string command, std::string args_json, ResponderPtr responder) {
  if (command == kCloseWindowCommand) {
    // Answered before the close, while the page that waits for the answer is still there.
    responder->resolve("null");
    host_.close_window();
    return;
  }
  if (command.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0) {
    // The responder is passed without a move because the rejection below still needs it when the
    // dispatcher does not know the command.
    if (!dispatcher_.invoke(command, std::move(args_json), responder))
      responder->reject(Dispatcher::not_found_message(command));
    return;
  }
  // Checked before the arguments are parsed and before the observer is told, so a refused call
  // reaches neither.
  if (!is_granted(command)) {
    responder->reject(acl_refusal(command));
    return;
  }
  if (observer_) observer_(command);
  // Built outside the try block so that the handlers can answer through it, also when parsing the
  // arguments throws.
  Reply reply(std::move(responder), command);
  try {
    Args args(command, std::move(args_json));
    plugin_call(command, args, reply);
  } catch (const ArgError& e) {
    reply.fail(e.what());
  } catch (const CommandError& e) {
    reply.fail(e.what());
  } catch (const std::exception& e) {
    reply.fail("The command " + command + " failed: " + e.what());
  }
  // Granted commands without a behaviour of their own answer null.
  if (!reply.answered()) reply.ok_null();
}

void Bridge::plugin_call(const std::string& key, const Args& args, Reply& reply) {
  if (key == "plugin:dialog|open" || key == "plugin:dialog|save") {
    auto req = parse_dialog_options(key == "plugin:dialog|save", args);
    host_.show_file_dialog(req, std::move(reply));
  } else if (key == "plugin:event|listen") {
    auto event = args.required<std::string>("event");
    reply.ok(json(events_.listen(event)));
  } else if (key == "plugin:event|unlisten") {
    auto id = args.required<int64_t>("eventId");
    // Ids begin at 1, so zero and negatives name no listener; without the test, -1 would be cast
    // to a huge id.
    if (id > 0) events_.unlisten(static_cast<uint64_t>(id));
    reply.ok_null();
  } else if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    auto event = args.required<std::string>("event");
    auto payload = args.optional<json>("payload");
    events_.emit(event, payload ? payload->dump() : "null");
    reply.ok_null();
  } else if (key == "plugin:window|start_dragging") {
    host_.start_dragging();
    reply.ok_null();
  } else if (key == "plugin:window|internal_toggle_maximize") {
    host_.toggle_maximize();
    reply.ok_null();
  } else if (key == "plugin:window|is_maximized") {
    reply.ok(json(host_.is_maximized()));
  } else if (key == "plugin:window|title") {
    reply.ok(json(host_.title()));
  } else if (key == "plugin:app|name") {
    reply.ok(json(QLY_PRODUCT_NAME));
  } else if (key == "plugin:app|identifier") {
    reply.ok(json(QLY_APP_IDENTIFIER));
  } else if (key == "plugin:app|version" || key == "plugin:app|shell_version") {
    reply.ok(json(QLY_VERSION));
  }
}

void Bridge::page_changed() { events_.page_changed(); }

void PageEvents::attach(Poster post, Deliver deliver) {
  std::lock_guard lk(mu_);
  post_ = std::move(post);
  deliver_ = std::move(deliver);
}

bool PageEvents::hold(const std::string& event, std::string& payload) {
  // With the default limits the 65th event is refused. The payload is moved out only on
  // acceptance.
  if (held_.size() >= limits_.events || payload.size() > limits_.bytes - held_bytes_) return false;
  held_bytes_ += payload.size();
  held_.emplace_back(event, std::move(payload));
  return true;
}

bool PageEvents::emit(const std::string& event, std::string payload_json) {
  Poster post;
  {
    std::lock_guard lk(mu_);
    // Before attach() there is no poster, so the event is held even if a listener exists.
    if (!post_ || !listeners_.has_listeners(event)) return hold(event, payload_json);
    post = post_;
  }
  // Posted without the lock: on the window thread the task runs at once and takes it.
  return post([this, event, payload = std::move(payload_json)]() mutable { deliver(event, std::move(payload)); });
}

// Unlike emit, this does not hold an event that finds no listener: the sender learns it at once
// and can choose another way.
EventSink::Delivery PageEvents::emit_to_listener(const std::string& event, std::string payload_json) {
  Poster post;
  {
    std::lock_guard lk(mu_);
    if (!post_ || !listeners_.has_listeners(event)) return Delivery::no_listener;
    post = post_;
  }
  bool posted = post([this, event, payload = std::move(payload_json)]() mutable { deliver(event, std::move(payload)); });
  return posted ? Delivery::sent : Delivery::failed;
}

void PageEvents::deliver(const std::string& event, std::string payload) {
  Deliver deliver;
  {
    // The listeners are checked again here because the page may have changed between the post and
    // this task.
    std::lock_guard lk(mu_);
    if (!listeners_.has_listeners(event)) {
      // The page went away after the event was accepted: it waits for the next listener, even beyond
      // the bound, since its sender was told it arrived.
      held_bytes_ += payload.size();
      held_.emplace_back(event, std::move(payload));
      return;
    }
    // Copied so that it can be called without the lock: a callback that came back into listen()
    // would otherwise lock mu_ twice.
    deliver = deliver_;
  }
  deliver(event, std::move(payload));
}

uint64_t PageEvents::listen(const std::string& event) {
  std::vector<std::string> ready;
  Deliver deliver;
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    // Registering and collecting happen under one lock, so an emit from another thread either has
    // its event collected here or finds the new listener.
    id = listeners_.listen(event);
    deliver = deliver_;
    // Walks in order of arrival and leaves other names in place. Without a deliver callback
    // everything stays held.
    for (auto it = held_.begin(); deliver && it != held_.end();) {
      if (it->first != event) {
        ++it;
        continue;
      }
      // The size is subtracted before the move, after which it could no longer be relied on.
      held_bytes_ -= it->second.size();
      ready.push_back(std::move(it->second));
      it = held_.erase(it);
    }
  }
  for (auto& payload : ready) deliver(event, std::move(payload));
  return id;
}

bool PageEvents::unlisten(uint64_t id) {
  std::lock_guard lk(mu_);
  return listeners_.unlisten(id);
}

void PageEvents::page_changed() {
  // Held events are kept, and wait for the new document to listen.
  std::lock_guard lk(mu_);
  listeners_.clear();
}

std::size_t PageEvents::held() const {
  std::lock_guard lk(mu_);
  return held_.size();
}

}  // namespace qly::shell
