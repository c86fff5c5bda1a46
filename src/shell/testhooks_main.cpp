// The program with two extra commands for end-to-end tests and the bridge benchmark. Never shipped:
// the application's own command table does not hold them.
//   qly_test_echo (asynchronous): answers its whole argument object, unparsed.
//   qly_test_emit (synchronous): {events: [[name, payload], ...]}: emits them in order from a new
//   native thread.
//   qly_test_plugin_calls (synchronous): the keys of the granted plug-in calls since the last call.
// With QLY_TEST_SERVICE_URL set, the demo hosting service commands go to that address instead of the
// one the page names, so that a fake service on loopback can stand in for it.
#include "demo_service/demo_service_commands.h"
#include "shell/run.h"

#include <cstdlib>

#include <string>
#include <thread>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  qly::shell::RunOptions options;
  options.register_extra = [](qly::AppHandle& app) {
    app.dispatcher.add_async("qly_test_echo", [](const qly::Args& args, qly::Reply& reply) {
      reply.ok_raw(args.raw());
    });
    app.dispatcher.add_sync("qly_test_emit", [&app](const qly::Args& args, qly::Reply& reply) {
      auto events = args.required<qly::json>("events");
      std::vector<std::pair<std::string, std::string>> list;
      for (const auto& e : events) list.emplace_back(e.at(0).get<std::string>(), e.at(1).dump());
      std::thread([&app, list = std::move(list)] {
        for (const auto& [name, payload] : list) app.events.emit(name, payload);
      }).detach();
      reply.ok_null();
    });
  };
  static std::vector<std::string> plugin_calls;  // window thread only
  options.plugin_observer = [](const std::string& key) { plugin_calls.push_back(key); };
  auto register_extra = options.register_extra;
  options.register_extra = [register_extra](qly::AppHandle& app) {
    register_extra(app);
    if (const char* url = std::getenv("QLY_TEST_SERVICE_URL"); url && *url) {
      qly::demo_service::Options service;
      service.server_url = url;
      qly::demo_service::register_commands(app.dispatcher, service);
    }
    app.dispatcher.add_sync("qly_test_plugin_calls", [](const qly::Args&, qly::Reply& reply) {
      reply.ok(qly::json(plugin_calls));
      plugin_calls.clear();
    });
  };
  return qly::shell::run(argc, argv, options);
}
