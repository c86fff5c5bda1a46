// Calling the service commands as the page does, and the argument objects the tests send.
#pragma once

#include "core/dispatcher.h"
#include "demo_service/demo_service_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

namespace dstest {

using qly::json;

struct Outcome {
  bool ok = false;
  std::string text;
};

struct Probe : qly::Responder {
  std::promise<Outcome> p;
  void resolve(std::string t) override { p.set_value({true, std::move(t)}); }
  void reject(std::string t) override { p.set_value({false, std::move(t)}); }
};

inline std::future<Outcome> start(qly::Dispatcher& d, const std::string& name, const json& args) {
  auto probe = std::make_shared<Probe>();
  auto f = probe->p.get_future();
  EXPECT_TRUE(d.invoke(name, args.dump(), probe)) << name;
  return f;
}

inline Outcome wait(std::future<Outcome>& f) {
  // Generous: a loaded machine may be slow, and a hung command still fails the test in the end.
  if (f.wait_for(std::chrono::minutes(5)) != std::future_status::ready) return {false, "<no answer>"};
  return f.get();
}

inline Outcome call(qly::Dispatcher& d, const std::string& name, const json& args) {
  auto f = start(d, name, args);
  return wait(f);
}

inline json account(const std::string& base) {
  return {{"licenseKey", "LK-1111"}, {"fingerprint", "FP-2222"}, {"deviceId", "DEV-3333"}, {"serverUrl", base}};
}

inline json player_params(bool indexable, const std::string& transcript) {
  return {{"showChrome", true},
          {"titlePageJson", R"({"enabled":false,"title":"T"})"},
          {"completionStepJson", "{}"},
          {"checklistJson", "{}"},
          {"navSettingsJson", "{}"},
          {"navPosition", "top-center"},
          {"navBackText", "Back"},
          {"navNextText", "Next"},
          {"fontFamily", "Inter"},
          {"payloadB64", "H4sIAAAAAAAAA6tWKkktLlGyUlAqS8wpTVWqBQBxjTFaEwAAAA=="},
          {"indexable", indexable},
          {"transcriptMd", transcript}};
}

// The page's arguments for each command, aimed at `base`.
inline json args_for(const std::string& cmd, const std::string& base) {
  json a = account(base);
  if (cmd == "validate_key") return {{"apiKey", "API-KEY-9"}, {"serverUrl", base}};
  if (cmd == "publish_demo") {
    a["params"] = player_params(false, "");
    a["demoId"] = "d-1";
    a["name"] = "My demo";
  }
  if (cmd == "delete_demo") a["demoId"] = "d-1";
  if (cmd == "rename_demo") {
    a["demoId"] = "d-1";
    a["name"] = "  New name ";
  }
  return a;
}

inline const char* const kCommands[] = {"validate_key", "publish_demo", "list_demos", "delete_demo", "rename_demo"};

// Proxy settings of the machine would send loopback requests elsewhere.
inline void clear_proxy_environment() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY"})
    unsetenv(v);
}

}  // namespace dstest
