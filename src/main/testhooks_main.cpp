// The program with extra commands for end-to-end tests and the bridge benchmark. Never shipped:
// the application's own command table does not hold them.
//   qly_test_echo (asynchronous): answers its whole argument object, unparsed.
//   qly_test_echo_text (asynchronous): {text}: answers the text as a text answer.
//   qly_test_emit (synchronous): {events: [[name, payload], ...]}: emits them in order from a new
//   native thread.
//   qly_test_plugin_calls (synchronous): the keys of the granted plug-in calls since the last call.
//   qly_test_refuse_part (synchronous): {command, index, answer}: the shell refuses that part of the
//   next large call of the command that sends it, or with answer true the read of that part of its
//   next large answer ({} refuses none).
// QUILLORY_TEST_FAIL_CONTEXT=1 in the environment makes building the application context fail, so
// that end-to-end tests can see that start-up failure path. With QLY_TEST_SERVICE_URL set, the demo
// hosting service commands go to that address instead of the one the page names, so that a fake
// service on loopback can stand in for it.
#include "app.h"
#include "demo_service/demo_service_commands.h"
#include "platform/app_dirs.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  static std::vector<std::string> plugin_calls;  // window thread only
  static std::optional<std::tuple<std::string, std::size_t, bool>> refused_part;  // window thread only
  qly::AppOptions options;
  options.register_extra = [](qly::Dispatcher& d, qly::EventSink& events, qly::PayloadStore& payloads) {
    d.add_async("qly_test_echo", [](const qly::Args& args, qly::Reply& reply) { reply.ok_raw(args.raw()); });
    d.add_async("qly_test_echo_text", [](const qly::Args& args, qly::Reply& reply) {
      reply.ok_text(std::move(args.take("text").get_ref<std::string&>()));
    });
    d.add_sync("qly_test_emit", [&events](const qly::Args& args, qly::Reply& reply) {
      auto list = args.required<qly::json>("events");
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& e : list) out.emplace_back(e.at(0).get<std::string>(), e.at(1).dump());
      std::thread([&events, out = std::move(out)] {
        for (const auto& [name, payload] : out) events.emit(name, payload);
      }).detach();
      reply.ok_null();
    });
    d.add_sync("qly_test_plugin_calls", [](const qly::Args&, qly::Reply& reply) {
      reply.ok(qly::json(plugin_calls));
      plugin_calls.clear();
    });
    d.add_sync("qly_test_refuse_part", [](const qly::Args& args, qly::Reply& reply) {
      auto command = args.optional<std::string>("command");
      refused_part.reset();
      if (command)
        refused_part.emplace(*command, static_cast<std::size_t>(args.required<int64_t>("index")),
                             args.optional<bool>("answer").value_or(false));
      reply.ok_null();
    });
    if (const char* url = std::getenv("QLY_TEST_SERVICE_URL"); url && *url) {
      qly::demo_service::Options service;
      service.account_file = qly::platform::app_config_dir() / "account.json";
      service.server_url = url;
      service.payloads = &payloads;
      qly::demo_service::register_commands(d, std::move(service));
    }
  };
  options.plugin_observer = [](const std::string& key) { plugin_calls.push_back(key); };
  options.part_filter = [](const std::string& command, std::size_t index, bool answer) {
    if (!refused_part || *refused_part != std::tuple(command, index, answer)) return true;
    refused_part.reset();
    return false;
  };
  options.build_context = [] {
    if (const char* f = std::getenv("QUILLORY_TEST_FAIL_CONTEXT"); f && std::strcmp(f, "1") == 0)
      throw std::runtime_error("failure requested by QUILLORY_TEST_FAIL_CONTEXT");
    return qly::shell::generated_context();
  };
  return qly::run_application(argc, argv, options);
}
