#include "demo_service/demo_service_commands.h"

#include "demo_service/account_credentials.h"
#include "demo_service/demo_zip.h"
#include "export/payload_store.h"
#include "player/player_builder.h"
#include "player/player_params.h"

#include <optional>
#include <thread>

namespace qly {

namespace demo_service {

namespace {

struct Account {
  std::string license_key;
  std::string fingerprint;
  std::string device_id;
  std::string server_url;
};

Account read_account(const Args& a, const Options& options) {
  Account acc;
  acc.license_key = a.required<std::string>("licenseKey");
  acc.fingerprint = a.required<std::string>("fingerprint");
  acc.device_id = a.required<std::string>("deviceId");
  acc.server_url = a.required<std::string>("serverUrl");
  if (!options.server_url.empty()) acc.server_url = options.server_url;
  return acc;
}

Request account_request(const Account& acc, const char* endpoint, bool post) {
  Request req;
  req.post = post;
  req.url = service_url(acc.server_url, endpoint);
  req.headers = account_headers(acc.license_key, acc.fingerprint, acc.device_id);
  return req;
}

FormPart text_part(std::string name, std::string value) {
  FormPart p;
  p.name = std::move(name);
  p.value = std::move(value);
  return p;
}

// The exchange runs on a thread of its own, so that a slow service never holds a runtime worker that
// other commands wait for.
template <class Work> void answer_from_network(Reply& reply, std::string command, Work work) {
  std::thread([reply = std::move(reply), command = std::move(command), work = std::move(work)]() mutable {
    try {
      work(reply);
    } catch (const CommandError& e) {
      reply.fail(e.what());
    } catch (const std::exception& e) {
      reply.fail("The command " + command + " failed: " + e.what());
    }
  }).detach();
}

void require_success(const json& answer) {
  if (!succeeded(answer)) throw CommandError(failure_message(answer));
}

void validate_key(const Args& a, Reply& reply, const Options& options) {
  const Limits& limits = options.limits;
  auto api_key = a.required<std::string>("apiKey");
  auto server_url = a.required<std::string>("serverUrl");
  if (!options.server_url.empty()) server_url = options.server_url;
  Request req;
  req.post = true;
  req.url = service_url(server_url, "validate");
  req.headers = {{"X-Api-Key", std::move(api_key)}};
  req.unexpected = UnexpectedForm::Short;
  answer_from_network(reply, a.command(), [req = std::move(req), limits](Reply& r) {
    json answer = exchange(req, limits).value;
    bool valid = false;
    if (answer.is_object()) {
      auto it = answer.find("valid");
      valid = it != answer.end() && it->is_boolean() && it->get<bool>();
    }
    r.ok(json{{"valid", valid}});
  });
}

void publish_demo(const Args& a, Reply& reply, const Options& options) {
  const Limits& limits = options.limits;
  PlayerParams params = read_player_params(a, "params");
  Account acc = read_account(a, options);
  auto demo_id = a.optional<std::string>("demoId");
  auto name = a.required<std::string>("name");
  if (options.payloads)
    take_payload_ref(a, params, *options.payloads);
  else if (a.optional<std::string>("payloadRef"))
    throw CommandError(kPayloadGone);

  std::string page = build_player_html(params);
  std::optional<std::string> transcript;
  if (params.indexable) transcript = std::move(params.transcriptMd);
  params = PlayerParams{};  // the payload is in the page now
  std::string zip = build_demo_zip(std::move(page), transcript);

  answer_from_network(reply, a.command(),
                      [acc = std::move(acc), demo_id = std::move(demo_id), name = std::move(name),
                       zip = std::move(zip), limits](Reply& r) {
                        Request req = account_request(acc, "upload", true);
                        FormPart file;
                        file.name = "demo";
                        file.file = &zip;
                        file.filename = "demo.zip";
                        file.content_type = "application/zip";
                        req.form.push_back(std::move(file));
                        req.form.push_back(text_part("name", name));
                        if (demo_id) req.form.push_back(text_part("demo_id", *demo_id));

                        json answer = exchange(req, limits).value;
                        if (!succeeded(answer)) {
                          std::string message = failure_message(answer);
                          auto code = answer.find("code");
                          if (code != answer.end() && code->is_string() && !code->get_ref<const std::string&>().empty())
                            message = code->get<std::string>() + "|" + message;
                          throw CommandError(message);
                        }
                        auto url = answer.find("url");
                        auto id = answer.find("demo_id");
                        if (url == answer.end() || !url->is_string() || id == answer.end() || !id->is_string())
                          throw CommandError("Server did not return a URL and demo_id");
                        r.ok(ordered_json{{"url", url->get<std::string>()}, {"demo_id", id->get<std::string>()}});
                      });
}

void list_demos(const Args& a, Reply& reply, const Options& options) {
  const Limits& limits = options.limits;
  Request req = account_request(read_account(a, options), "list_demos", false);
  answer_from_network(reply, a.command(), [req = std::move(req), limits](Reply& r) {
    Answer answer = exchange(req, limits);
    require_success(answer.value);
    r.ok_raw(std::move(answer.body));  // the service's own text: its key order reaches the page
  });
}

void delete_demo(const Args& a, Reply& reply, const Options& options) {
  const Limits& limits = options.limits;
  Request req = account_request(read_account(a, options), "delete_demo", true);
  req.form.push_back(text_part("demo_id", a.required<std::string>("demoId")));
  answer_from_network(reply, a.command(), [req = std::move(req), limits](Reply& r) {
    require_success(exchange(req, limits).value);
    r.ok_null();
  });
}

void rename_demo(const Args& a, Reply& reply, const Options& options) {
  const Limits& limits = options.limits;
  Request req = account_request(read_account(a, options), "rename_demo", true);
  req.form.push_back(text_part("demo_id", a.required<std::string>("demoId")));
  req.form.push_back(text_part("name", a.required<std::string>("name")));
  answer_from_network(reply, a.command(), [req = std::move(req), limits](Reply& r) {
    require_success(exchange(req, limits).value);
    r.ok_null();
  });
}

}  // namespace

void register_commands(Dispatcher& d, Options options) {
  d.add_async("validate_key", [options](const Args& a, Reply& r) { validate_key(a, r, options); });
  d.add_async("publish_demo", [options](const Args& a, Reply& r) { publish_demo(a, r, options); });
  d.add_async("list_demos", [options](const Args& a, Reply& r) { list_demos(a, r, options); });
  d.add_async("delete_demo", [options](const Args& a, Reply& r) { delete_demo(a, r, options); });
  d.add_async("rename_demo", [options](const Args& a, Reply& r) { rename_demo(a, r, options); });

  auto file = options.account_file;
  d.add_async("account_credentials", [&rt = d.runtime(), file](const Args&, Reply& r) {
    rt.blocking_answer(std::move(r), "Load", [file] {
      auto creds = read_account_credentials(file);
      if (!creds) return std::string("null");
      return ordered_json{{"licenseKey", creds->license_key},
                          {"fingerprint", creds->fingerprint},
                          {"deviceId", creds->device_id}}
          .dump();
    });
  });
}

}  // namespace demo_service

void register_demo_service_commands(Dispatcher& d, std::filesystem::path account_file, PayloadStore& payloads) {
  demo_service::Options options;
  options.account_file = std::move(account_file);
  options.payloads = &payloads;
  demo_service::register_commands(d, std::move(options));
}

}  // namespace qly
