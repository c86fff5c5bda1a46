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
  if (ext.empty() || ext == "*") {
    out.push_back("*");
    return;
  }
  std::string lower = ext, upper = ext;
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
  if (!options || !options->is_object()) return req;
  const json& o = *options;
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
          if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
          add_globs(ext, filter.patterns);
        }
      }
      if (filter.name.empty()) filter.name = "Files";
      if (!filter.patterns.empty()) req.filters.push_back(std::move(filter));
    }
  }
  return req;
}

uint64_t EventRegistry::listen(const std::string& event) {
  uint64_t id = next_++;
  by_id_.emplace(id, event);
  return id;
}

bool EventRegistry::unlisten(uint64_t id) { return by_id_.erase(id) != 0; }

bool EventRegistry::has_listeners(const std::string& event) const {
  return std::any_of(by_id_.begin(), by_id_.end(), [&](const auto& p) { return p.second == event; });
}

void EventRegistry::clear() { by_id_.clear(); }

std::optional<std::string> event_delivery_script(const std::string& event, const std::string& payload_json) {
  if (!json::accept(payload_json)) return std::nullopt;
  std::string name;
  try {
    name = json(event).dump();
  } catch (const json::exception&) {
    return std::nullopt;  // not UTF-8
  }
  std::string s;
  s.reserve(payload_json.size() + name.size() + 96);
  s += "(function(d){if(d)d.emit(";
  s += name;
  s += ",";
  s += payload_json;
  s += ");})(window.__QUILLORY_IPC__);";
  return s;
}

void Bridge::invoke(std::string command, std::string args_json, ResponderPtr responder) {
  if (!open_) {
    held_.emplace_back(std::move(command), std::move(args_json), std::move(responder));
    return;
  }
  route(std::move(command), std::move(args_json), std::move(responder));
}

void Bridge::open() {
  if (open_) return;
  open_ = true;
  auto held = std::move(held_);
  held_.clear();
  for (auto& [c, a, r] : held) route(std::move(c), std::move(a), std::move(r));
}

void Bridge::route(std::string command, std::string args_json, ResponderPtr responder) {
  if (command.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0) {
    if (!dispatcher_.invoke(command, std::move(args_json), responder))
      responder->reject(Dispatcher::not_found_message(command));
    return;
  }
  if (!is_granted(command)) {
    responder->reject(acl_refusal(command));
    return;
  }
  if (observer_) observer_(command);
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
    if (id > 0) events_.unlisten(static_cast<uint64_t>(id));
    reply.ok_null();
  } else if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    auto event = args.required<std::string>("event");
    auto payload = args.optional<json>("payload");
    deliver_event(event, payload ? payload->dump() : "null");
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

void Bridge::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!events_.has_listeners(event)) return;
  if (auto script = event_delivery_script(event, payload_json)) host_.run_script(std::move(*script));
}

void Bridge::deliver_script(const std::string& event, std::string script) {
  if (events_.has_listeners(event)) host_.run_script(std::move(script));
}

void PageEvents::attach(Poster post, Bridge* bridge) {
  std::lock_guard lk(mu_);
  post_ = std::move(post);
  bridge_ = bridge;
}

bool PageEvents::emit(const std::string& event, std::string payload_json) {
  Poster post;
  Bridge* bridge;
  {
    std::lock_guard lk(mu_);
    post = post_;
    bridge = bridge_;
  }
  if (!post) return false;
  // The script is built on the caller's thread so that a large payload costs the window thread
  // only the hand-over.
  auto script = event_delivery_script(event, payload_json);
  if (!script) return false;
  return post([bridge, event, script = std::move(*script)]() mutable { bridge->deliver_script(event, std::move(script)); });
}

}  // namespace qly::shell
