// The five service commands against a fake service on loopback.
#include "fake_service.h"
#include "test_support.h"

#include "demo_service/demo_zip.h"
#include "export/payload_store.h"
#include "player/player_builder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

using namespace dstest;
using qly::Dispatcher;
using qly::Runtime;
namespace ds = qly::demo_service;

namespace {

// Drives the service commands through a Dispatcher over real HTTP to a scripted server on
// loopback, then compares the command's outcome with the expected text and looks at what the
// server recorded. A test first sets the scripted answer, then call() dispatches the arguments and
// waits, and last come the checks on the Outcome and on svc.requests(). The request log keeps
// growing within a test, so tests compare its size with an earlier count or take its last entry.
// The proxy variables must be cleared and the commands registered before the first call, which
// SetUp does for the fixture and the plain TESTs repeat for themselves.
struct ServiceTest : ::testing::Test {
  Runtime rt{2, 2};
  Dispatcher d{rt};
  fake::Service svc;

  void SetUp() override {
    clear_proxy_environment();
    ds::Options opts;
    // Scripted answers on this fixture have to fit in 1024 bytes unless the refusal is what the
    // test wants, as with the 4096-byte bodies further down.
    opts.limits.max_answer_bytes = 1024;  // the time limits stay generous: a busy machine must not trip them
    ds::register_commands(d, opts);
  }
};

// A loopback port with nobody listening.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero from the value initialisation, so the kernel picks a free port. The
  // socket is bound but listen() is not called, so a connection to the port is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // The chosen port can be read back only while the socket is open, so this comes before close().
  // It arrives in network byte order, hence the ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Starting rfind at position 0 lets it match at the very start and nowhere else, so a long answer
// is not searched. An empty prefix matches every string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The wanted outcome of one command. With prefix set, text need only be the start of the answer,
// which suits messages whose tail is worded by the JSON parser or the transport.
struct Expect {
  bool ok;
  std::string text;
  bool prefix = false;
};
Expect ok(std::string t) { return {true, std::move(t)}; }
Expect err(std::string t) { return {false, std::move(t)}; }
Expect err_prefix(std::string t) { return {false, std::move(t), true}; }

// Uses EXPECT and not ASSERT, so a wrong flag and a wrong text are both reported and the caller's
// table runs on to its next row. `where` names the row and command, since one line of code serves
// them all.
void check(const Outcome& got, const Expect& want, const std::string& where) {
  EXPECT_EQ(got.ok, want.ok) << where << ": " << got.text;
  if (want.prefix)
    EXPECT_TRUE(starts_with(got.text, want.text)) << where << ": " << got.text;
  else
    EXPECT_EQ(got.text, want.text) << where;
}

const std::string kUnknown = "Unknown error from server";
const std::string kNoUrl = "Server did not return a URL and demo_id";
// The form without a status is what validate_key reports; the other four commands put the status
// in parentheses, as with_status("200 OK") does.
const std::string kShort = "Server returned an unexpected response: ";
std::string with_status(const std::string& status) { return "Server returned an unexpected response (" + status + "): "; }

// The HTTP status does not decide the result: a 500 with success true still publishes, and a 200
// with success false still fails. The status shows up only in the error text when the body cannot
// be decoded as JSON or is cut short.
TEST_F(ServiceTest, EveryCommandReadsTheAnswerByItsBodyAlone) {
  const std::string full =
      R"({"valid":true,"success":true,"url":"https://d.example/a1/","demo_id":"a1","extra":{"z":1,"a":[2,1]}})";
  // JSON allows blanks around the value, so all commands must accept this body. list_demos hands
  // the body back byte for byte, blanks included, while publish_demo builds a new object from url
  // and demo_id.
  const std::string spaced = " \r\n\t{\"success\":true,\"valid\":true,\"url\":\"u\",\"demo_id\":\"i\"}\n ";
  const std::string html = "<html><body>Oops</body></html>";
  const std::string decode = "error decoding response body: ";
  // One server answer and what each command makes of it. validate_key turns any decodable body
  // into a result, valid only for the JSON value true, so "yes" gives false. The others need
  // success to be true itself, not "true" or 1. publish_demo also needs url and demo_id as
  // strings, though empty ones pass, and it alone puts a string code before the error:
  // "DEMO_LIMIT|Limit reached". A code of 7 is ignored, and an error that is not a string becomes
  // kUnknown.
  struct Row {
    const char* what;
    fake::Script script;
    Expect validate, publish, list, manage;  // manage: delete_demo and rename_demo
  } rows[] = {
      {"success", {200, full}, ok(R"({"valid":true})"), ok(R"({"url":"https://d.example/a1/","demo_id":"a1"})"),
       ok(full), ok("null")},
      {"success with status 500", {500, R"({"success":true,"url":"u","demo_id":"i"})"}, ok(R"({"valid":false})"),
       ok(R"({"url":"u","demo_id":"i"})"), ok(R"({"success":true,"url":"u","demo_id":"i"})"), ok("null")},
      {"success with an error and empty fields", {403, R"({"success":true,"error":"x","url":"","demo_id":""})"},
       ok(R"({"valid":false})"), ok(R"({"url":"","demo_id":""})"),
       ok(R"({"success":true,"error":"x","url":"","demo_id":""})"), ok("null")},
      {"success the string true", {200, R"({"success":"true","valid":"yes","url":"u","demo_id":"i"})"},
       ok(R"({"valid":false})"), err(kUnknown), err(kUnknown), err(kUnknown)},
      {"success the number 1", {200, R"({"success":1,"error":"E1"})"}, ok(R"({"valid":false})"), err("E1"),
       err("E1"), err("E1")},
      {"failure with code, valid true", {200, R"({"success":false,"error":"Limit reached","code":"DEMO_LIMIT","valid":true})"},
       ok(R"({"valid":true})"), err("DEMO_LIMIT|Limit reached"), err("Limit reached"), err("Limit reached")},
      {"code without error", {200, R"({"success":false,"code":"C9"})"}, ok(R"({"valid":false})"),
       err("C9|" + kUnknown), err(kUnknown), err(kUnknown)},
      {"empty code and empty error", {200, R"({"success":false,"code":"","error":""})"}, ok(R"({"valid":false})"),
       err(""), err(""), err("")},
      {"numeric code", {200, R"({"success":false,"code":7,"error":"E"})"}, ok(R"({"valid":false})"), err("E"),
       err("E"), err("E")},
      {"error an object", {200, R"({"success":false,"error":{"m":"x"}})"}, ok(R"({"valid":false})"),
       err(kUnknown), err(kUnknown), err(kUnknown)},
      {"empty object", {200, "{}"}, ok(R"({"valid":false})"), err(kUnknown), err(kUnknown), err(kUnknown)},
      {"no demo_id", {200, R"({"success":true,"url":"u"})"}, ok(R"({"valid":false})"), err(kNoUrl),
       ok(R"({"success":true,"url":"u"})"), ok("null")},
      {"url null", {200, R"({"success":true,"url":null,"demo_id":"i"})"}, ok(R"({"valid":false})"), err(kNoUrl),
       ok(R"({"success":true,"url":null,"demo_id":"i"})"), ok("null")},
      {"array", {200, R"([{"success":true,"valid":true}])"}, ok(R"({"valid":false})"), err(kUnknown),
       err(kUnknown), err(kUnknown)},
      {"null", {200, "null"}, ok(R"({"valid":false})"), err(kUnknown), err(kUnknown), err(kUnknown)},
      {"blanks around the value", {200, spaced}, ok(R"({"valid":true})"), ok(R"({"url":"u","demo_id":"i"})"),
       ok(spaced), ok("null")},
      {"empty body", {200, ""}, err_prefix(kShort + decode), err_prefix(with_status("200 OK") + decode),
       err_prefix(with_status("200 OK") + decode), err_prefix(with_status("200 OK") + decode)},
      {"HTML with 201", {201, html}, err_prefix(kShort + decode), err_prefix(with_status("201 Created") + decode),
       err_prefix(with_status("201 Created") + decode), err_prefix(with_status("201 Created") + decode)},
      {"HTML with 301 and a Location", {301, html, "Location: http://127.0.0.1:1/elsewhere\r\n"},
       err_prefix(kShort + decode), err_prefix(with_status("301 Moved Permanently") + decode),
       err_prefix(with_status("301 Moved Permanently") + decode),
       err_prefix(with_status("301 Moved Permanently") + decode)},
      {"HTML with 404", {404, html}, err_prefix(kShort + decode), err_prefix(with_status("404 Not Found") + decode),
       err_prefix(with_status("404 Not Found") + decode), err_prefix(with_status("404 Not Found") + decode)},
      {"HTML with 503", {503, html}, err_prefix(kShort + decode),
       err_prefix(with_status("503 Service Unavailable") + decode),
       err_prefix(with_status("503 Service Unavailable") + decode),
       err_prefix(with_status("503 Service Unavailable") + decode)},
      {"HTML with 599", {599, html}, err_prefix(kShort + decode),
       err_prefix(with_status("599 <unknown status code>") + decode),
       err_prefix(with_status("599 <unknown status code>") + decode),
       err_prefix(with_status("599 <unknown status code>") + decode)},
      {"byte-order mark", {200, "\xEF\xBB\xBF" + full}, err_prefix(kShort + decode),
       err_prefix(with_status("200 OK") + decode), err_prefix(with_status("200 OK") + decode),
       err_prefix(with_status("200 OK") + decode)},
      {"a warning before the value", {200, "Warning: deprecated\n" + full}, err_prefix(kShort + decode),
       err_prefix(with_status("200 OK") + decode), err_prefix(with_status("200 OK") + decode),
       err_prefix(with_status("200 OK") + decode)},
      {"text after the value", {200, full + "<!-- 0.1s -->"}, err_prefix(kShort + decode),
       err_prefix(with_status("200 OK") + decode), err_prefix(with_status("200 OK") + decode),
       err_prefix(with_status("200 OK") + decode)},
      {"body cut short", {200, "", "", "HTTP/1.1 404 Whatever\r\nContent-Length: 100\r\n\r\n{\"success\":"},
       err_prefix(kShort + "transfer closed"), err_prefix(with_status("404 Not Found") + "transfer closed"),
       err_prefix(with_status("404 Not Found") + "transfer closed"),
       err_prefix(with_status("404 Not Found") + "transfer closed")},
  };
  for (const auto& row : rows) {
    svc.script(row.script);
    // The log also holds the requests of earlier rows, so the count is taken as a difference from
    // here.
    size_t before = svc.requests().size();
    for (const char* cmd : kCommands) {
      std::string c = cmd;
      // delete_demo and rename_demo have no branch of their own: they share the last column, as
      // both give "null" on success and the same errors.
      const Expect& want = c == "validate_key" ? row.validate
                           : c == "publish_demo" ? row.publish
                           : c == "list_demos"   ? row.list
                                                 : row.manage;
      check(call(d, c, args_for(c, svc.base())), want, std::string(row.what) + " / " + c);
    }
    // kCommands has five names, so the log must grow by exactly five. A retry after the cut-short
    // body, for example, would make it six.
    EXPECT_EQ(svc.requests().size() - before, 5u) << row.what << ": one request per command, no retry";
  }
}

TEST_F(ServiceTest, AnUnreachableServiceFailsEveryCommand) {
  // The port is picked once and reused for the five commands; no listener is opened on it between
  // the calls.
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const char* cmd : kCommands) {
    auto got = call(d, cmd, args_for(cmd, base));
    EXPECT_FALSE(got.ok) << cmd;
    EXPECT_TRUE(starts_with(got.text, "Could not reach the server: ")) << cmd << ": " << got.text;
    // The reason after the prefix differs between systems, so the test asks only that there is
    // one.
    EXPECT_GT(got.text.size(), std::string("Could not reach the server: ").size()) << cmd;
  }
}

TEST_F(ServiceTest, EachCommandSendsItsMethodPathHeadersAndForm) {
  svc.script({200, R"({"success":true,"url":"u","demo_id":"i","valid":true})"});
  // Text parts are listed in the order they must be sent. The blanks around "  New name " are part
  // of the expected value: the name goes out untrimmed.
  struct Row {
    const char* cmd;
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> text_parts;  // after the file part for publish
  } rows[] = {
      {"validate_key", "POST", "/api/validate.php", {}},
      {"list_demos", "GET", "/api/list_demos.php", {}},
      {"delete_demo", "POST", "/api/delete_demo.php", {{"demo_id", "d-1"}}},
      {"rename_demo", "POST", "/api/rename_demo.php", {{"demo_id", "d-1"}, {"name", "  New name "}}},
      {"publish_demo", "POST", "/api/upload.php", {{"name", "My demo"}, {"demo_id", "d-1"}}},
  };
  for (const auto& row : rows) {
    size_t before = svc.requests().size();
    // The base gets a trailing slash here, yet the targets in the table start with a single one,
    // so this also checks how base and path are joined.
    auto got = call(d, row.cmd, args_for(row.cmd, svc.base() + "/"));
    ASSERT_TRUE(got.ok) << row.cmd << ": " << got.text;
    // auto makes a copy of the log, and r below refers into that copy, so it stays valid for the
    // whole iteration.
    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), before + 1) << row.cmd;
    const fake::Request& r = reqs.back();
    std::string cmd = row.cmd;
    EXPECT_EQ(r.method, row.method) << cmd;
    EXPECT_EQ(r.target, row.target) << cmd;
    // An HTTP client may add "Expect: 100-continue" to a larger POST and hold the body back until
    // the server replies. The header must be absent so that no request waits on that exchange.
    EXPECT_EQ(r.header("Expect"), nullptr) << cmd;
    // validate_key identifies itself by the API key alone, so none of the account headers may go
    // with it. It is a POST with an empty body and therefore no Content-Type. The continue skips
    // the account checks, which would fail for it.
    if (cmd == "validate_key") {
      ASSERT_NE(r.header("X-Api-Key"), nullptr);
      EXPECT_EQ(*r.header("X-Api-Key"), "API-KEY-9");
      for (const char* h : {"X-License-Key", "X-Fingerprint", "X-Device-Id", "Content-Type"})
        EXPECT_EQ(r.header(h), nullptr) << h;
      EXPECT_EQ(r.body, "");
      continue;
    }
    EXPECT_EQ(r.header("X-Api-Key"), nullptr) << cmd;
    int lk = r.index_of("X-License-Key"), fp = r.index_of("X-Fingerprint"), dev = r.index_of("X-Device-Id");
    ASSERT_GE(lk, 0) << cmd;
    // Since lk is known to be at least 0, this chain also fails if either of the other two indexes
    // is negative, so the dereferences below have a header to read.
    EXPECT_TRUE(lk < fp && fp < dev) << cmd << ": account headers out of order";
    EXPECT_EQ(*r.header("X-License-Key"), "LK-1111");
    EXPECT_EQ(*r.header("X-Fingerprint"), "FP-2222");
    EXPECT_EQ(*r.header("X-Device-Id"), "DEV-3333");
    if (cmd == "list_demos") {
      EXPECT_EQ(r.body, "");
      continue;
    }
    ASSERT_NE(r.header("Content-Type"), nullptr);
    EXPECT_TRUE(starts_with(*r.header("Content-Type"), "multipart/form-data; boundary=")) << cmd;
    auto parts = fake::parse_form(r);
    // Text parts start at index 0, or at 1 when the zip file takes the first place. For
    // publish_demo the form must have 1 + 2 = 3 parts, for delete_demo 0 + 1 = 1.
    size_t first_text = 0;
    if (cmd == "publish_demo") {
      ASSERT_FALSE(parts.empty());
      EXPECT_EQ(parts[0].name, "demo");
      EXPECT_EQ(parts[0].filename, "demo.zip");
      EXPECT_EQ(parts[0].type, "application/zip");
      first_text = 1;
    }
    // Has to be an ASSERT: the loop below indexes parts by the table's length and would run past
    // the end of a shorter form.
    ASSERT_EQ(parts.size(), first_text + row.text_parts.size()) << cmd;
    for (size_t i = 0; i < row.text_parts.size(); ++i) {
      const auto& p = parts[first_text + i];
      EXPECT_EQ(p.name, row.text_parts[i].first) << cmd;
      EXPECT_EQ(p.data, row.text_parts[i].second) << cmd;
      EXPECT_FALSE(p.has_filename) << cmd << " " << p.name;
      EXPECT_FALSE(p.has_type) << cmd << " " << p.name << ": a text part carries no content type";
    }
  }
}

// Some rows hold more than one mistake, and the message shows which was read first. list_demos
// with just a serverUrl names licenseKey, and publish_demo without both showChrome and licenseKey
// names params, so params is read before the account. A null name counts as missing, while a
// number is a type error.
TEST_F(ServiceTest, ArgumentsAreReadInOrderBeforeAnythingIsSent) {
  struct Row {
    const char* cmd;
    json args;
    std::string message;
  } rows[] = {
      {"validate_key", json::object(),
       "invalid args `apiKey` for command `validate_key`: command validate_key missing required key apiKey"},
      {"validate_key", {{"apiKey", "k"}, {"serverUrl", 5}},
       "invalid args `serverUrl` for command `validate_key`: invalid type: integer `5`, expected a string"},
      {"list_demos", {{"serverUrl", svc.base()}},
       "invalid args `licenseKey` for command `list_demos`: command list_demos missing required key licenseKey"},
      {"delete_demo", account(svc.base()),
       "invalid args `demoId` for command `delete_demo`: command delete_demo missing required key demoId"},
      {"rename_demo", [&] { auto a = account(svc.base()); a["demoId"] = "x"; a["name"] = nullptr; return a; }(),
       "invalid args `name` for command `rename_demo`: command rename_demo missing required key name"},
      {"publish_demo", account(svc.base()),
       "invalid args `params` for command `publish_demo`: command publish_demo missing required key params"},
      {"publish_demo", [&] { auto a = args_for("publish_demo", svc.base()); a["params"].erase("showChrome"); a.erase("licenseKey"); return a; }(),
       "invalid args `params` for command `publish_demo`: missing field `showChrome`"},
      {"publish_demo", [&] { auto a = args_for("publish_demo", svc.base()); a.erase("name"); return a; }(),
       "invalid args `name` for command `publish_demo`: command publish_demo missing required key name"},
      {"publish_demo", [&] { auto a = args_for("publish_demo", svc.base()); a["demoId"] = 12; return a; }(),
       "invalid args `demoId` for command `publish_demo`: invalid type: integer `12`, expected a string"},
  };
  for (const auto& row : rows) {
    auto got = call(d, row.cmd, row.args);
    EXPECT_FALSE(got.ok) << row.cmd;
    EXPECT_EQ(got.text, row.message);
  }
  // One check after the loop covers all rows, because no earlier call in this test could have put
  // a request in the log.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(ServiceTest, APageThatCannotBeBuiltSendsNothing) {
  auto args = args_for("publish_demo", svc.base());
  // '$' is not in the base64 alphabet, so the parameters still parse but the page cannot be built
  // from them.
  args["params"]["payloadB64"] = "abc$def";
  auto p = qly::parse_player_params(args["params"]);
  std::string builder_message;
  try {
    qly::build_player_html(p);
  } catch (const qly::CommandError& e) {
    builder_message = e.what();
  }
  // Proves that the builder did throw. The expected text is taken from the builder itself, so the
  // test holds even if the wording changes, but an empty one would make the comparison below
  // meaningless.
  ASSERT_FALSE(builder_message.empty());
  auto got = call(d, "publish_demo", args);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, builder_message);
  EXPECT_TRUE(svc.requests().empty());
}

// A payload kept natively is uploaded in place of params.payloadB64, once; a reference that is not
// held sends nothing.
TEST(PublishByReference, TheKeptPayloadIsUploadedOnce) {
  clear_proxy_environment();
  fake::Service svc;
  // The options receive this object's address, so it is declared before the runtime and dispatcher
  // and is destroyed after them.
  qly::PayloadStore store;
  Runtime rt{2, 2};
  Dispatcher d{rt};
  ds::Options opts;
  opts.payloads = &store;
  ds::register_commands(d, opts);
  svc.script({200, R"({"success":true,"url":"https://d.example/x/","demo_id":"x"})"});

  auto with_text = args_for("publish_demo", svc.base());
  const std::string payload = with_text["params"]["payloadB64"];
  auto by_ref = with_text;
  // The inline payload is blanked, so the uploaded page can match the one built from with_text
  // only if the payload came from the store.
  by_ref["params"]["payloadB64"] = "";
  by_ref["payloadRef"] = store.put(payload);

  auto got = call(d, "publish_demo", by_ref);
  ASSERT_TRUE(got.ok) << got.text;
  ASSERT_EQ(svc.requests().size(), 1u);
  auto entries = fake::unzip(fake::parse_form(svc.requests().back())[0].data);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].second, qly::build_player_html(qly::parse_player_params(with_text["params"])));
  // The reference is used up by the successful publish: nothing stays held, and the same arguments
  // fail below without a second request.
  EXPECT_EQ(store.held_bytes(), 0u);

  got = call(d, "publish_demo", by_ref);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, qly::kPayloadGone);
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST_F(ServiceTest, TheUploadHoldsThePageTheTranscriptOnlyWhenIndexableAndTheIdOnlyWhenGiven) {
  svc.script({200, R"({"success":true,"url":"https://d.example/x/","demo_id":"x"})"});
  // A zone far from UTC: a local-time stamp would show.
  setenv("TZ", "Asia/Kathmandu", 1);
  // The C library may keep the zone it read earlier; tzset makes it read TZ again.
  tzset();
  // A marker for leaving the key out, needed because null is itself a tested value: an absent key
  // and a null one are different inputs that must give the same form.
  json absent = "<absent>";
  struct Row {
    bool indexable;
    std::string transcript;
    json demo_id;  // "<absent>": key left out
    bool has_llms;
  } rows[] = {
      {false, "# Title\n\nSome text", absent, false},
      {true, "# Title\n\nSome text\n", absent, true},
      {true, " # Leading blank kept ", "", true},
      {true, "  \n\t\r\n ", nullptr, false},
      {true, "\u3000\u00a0\u2028\u200a\u0085", "d-7", false},
      {true, "", absent, false},
      {true, "\u3000x", "d-8", true},
      {false, "", "d-9", false},
  };
  for (const auto& row : rows) {
    auto args = args_for("publish_demo", svc.base());
    args["params"] = player_params(row.indexable, row.transcript);
    args["name"] = "   ";
    if (row.demo_id == absent)
      args.erase("demoId");
    else
      args["demoId"] = row.demo_id;
    std::string where = std::string(row.indexable ? "indexable" : "not indexable") + " transcript " +
                        json(row.transcript).dump() + " demoId " + row.demo_id.dump();

    // The two clock readings bracket the call, because the moment at which the zip is stamped is
    // not known exactly.
    std::time_t t0 = std::time(nullptr);
    auto got = call(d, "publish_demo", args);
    std::time_t t1 = std::time(nullptr);
    ASSERT_TRUE(got.ok) << where << ": " << got.text;
    EXPECT_EQ(got.text, R"({"url":"https://d.example/x/","demo_id":"x"})");

    auto parts = fake::parse_form(svc.requests().back());
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(p.name);
    // An empty string counts as given and sends an empty demo_id part; null and an absent key send
    // none. So "" gives demo, name, demo_id, and nullptr gives demo, name.
    const bool sends_id = row.demo_id.is_string() && row.demo_id != absent;
    std::vector<std::string> want_names = {"demo", "name"};
    if (sends_id) want_names.push_back("demo_id");
    // Comparing the whole list checks the order too, and the ASSERT guards the parts[1] and
    // parts[2] reads below.
    ASSERT_EQ(names, want_names) << where;
    EXPECT_EQ(parts[1].data, "   ") << where;
    if (sends_id) {
      EXPECT_EQ(parts[2].data, row.demo_id.get<std::string>()) << where;
    }

    const std::string& zip = parts[0].data;
    auto entries = fake::unzip(zip);
    ASSERT_EQ(entries.size(), row.has_llms ? 2u : 1u) << where;
    EXPECT_EQ(entries[0].first, "index.html");
    EXPECT_EQ(entries[0].second, qly::build_player_html(qly::parse_player_params(args["params"]))) << where;
    if (row.has_llms) {
      EXPECT_EQ(entries[1].first, "llms.txt");
      // Blankness decides whether the file exists but does not change it: leading blanks and the
      // final newline stay in.
      EXPECT_EQ(entries[1].second, row.transcript) << where;
    }

    // DOS times count in steps of two seconds. Both bounds go through the same conversion, so an
    // upload within the bracket still falls between them.
    auto lo = ds::dos_time_utc(t0), hi = ds::dos_time_utc(t1);
    // Puts the date in the high 16 bits so that one integer comparison orders by date first. Date
    // 1 with time 0 gives 65536, above date 0 with time 65535, so a run across midnight compares
    // correctly.
    auto stamp = [](auto date, auto time) { return (uint32_t(date) << 16) | time; };
    auto headers = fake::zip_headers(zip);
    // A zip describes each entry twice, in a local header before its data and again in the central
    // directory: two headers for the page alone, four with the transcript. The loop holds both
    // copies to the same rules.
    ASSERT_EQ(headers.size(), entries.size() * 2) << where;
    for (const auto& h : headers) {
      EXPECT_EQ(h.method, 8) << where << " " << h.name;
      EXPECT_EQ(h.time, headers[0].time) << where << ": one time for every entry";
      EXPECT_EQ(h.date, headers[0].date) << where;
      EXPECT_EQ(h.flags & 0x6, 0) << where << ": deflate at its normal level";
      EXPECT_EQ(h.flags & 0x1, 0) << where << ": not encrypted";
      EXPECT_EQ(h.extra_len, 0) << where << ": no extra fields";
    }
    EXPECT_GE(stamp(headers[0].date, headers[0].time), stamp(lo.date, lo.time)) << where;
    EXPECT_LE(stamp(headers[0].date, headers[0].time), stamp(hi.date, hi.time)) << where;
  }
  // TZ belongs to the whole process, so later tests would otherwise run in this zone.
  unsetenv("TZ");
  tzset();
}

TEST_F(ServiceTest, TrailingSolidusCharactersOfTheBaseAreDropped) {
  svc.script({200, R"({"success":true})"});
  // Slashes are dropped from the end of the base only. "/sub//" loses both of its last ones, while
  // the double slash at the front of "//sub" reaches the server unchanged.
  struct Row {
    std::string suffix;
    std::string target;
  } rows[] = {{"", "/api/list_demos.php"},
              {"///", "/api/list_demos.php"},
              {"/sub//", "/sub/api/list_demos.php"},
              {"//sub", "//sub/api/list_demos.php"}};
  for (const auto& row : rows) {
    auto got = call(d, "list_demos", account(svc.base() + row.suffix));
    ASSERT_TRUE(got.ok) << row.suffix << ": " << got.text;
    EXPECT_EQ(svc.requests().back().target, row.target) << row.suffix;
  }
}

TEST(ServiceUrl, OnlySolidusCharactersAreRemovedFromTheEnd) {
  struct Row {
    const char* base;
    const char* url;
  } rows[] = {
      {"https://demos.example", "https://demos.example/api/validate.php"},
      {"https://demos.example///", "https://demos.example/api/validate.php"},
      {"https://demos.example/ ", "https://demos.example/ /api/validate.php"},
      {"https://demos.example\\", "https://demos.example\\/api/validate.php"},
      {"https://demos.example/\n", "https://demos.example/\n/api/validate.php"},
      {"//https://x/", "//https://x/api/validate.php"},
      {"", "/api/validate.php"},
      {"///", "/api/validate.php"},
  };
  for (const auto& row : rows) EXPECT_EQ(ds::service_url(row.base, "validate"), row.url) << row.base;
}

TEST_F(ServiceTest, UnusableOrPlainAddressesSendNothing) {
  // The server would answer with success, so a failure below has to come from the client's own
  // check of the address.
  svc.script({200, R"({"success":true})"});
  std::string port = std::to_string(svc.port());
  const std::string cases[] = {
      "",                                // no address at all
      "127.0.0.1:" + port,               // no scheme: none is guessed
      "ftp://127.0.0.1:" + port,         // not a web address
      "file:///etc",                     //
      "http://example.com",              // credentials in the clear off this machine
      "http://127.0.0.1:" + port + "/ ", // a blank inside the address
  };
  for (const auto& base : cases) {
    // One command carries the API key and the other the account headers, so both kinds of
    // credentials are covered.
    for (const char* cmd : {"validate_key", "list_demos"}) {
      auto got = call(d, cmd, args_for(cmd, base));
      EXPECT_FALSE(got.ok) << base;
      EXPECT_TRUE(starts_with(got.text, "Could not reach the server: ")) << base << ": " << got.text;
    }
  }
  EXPECT_TRUE(svc.requests().empty());
  // The counterpart to the refusals: plain http is accepted for this machine, by name and by
  // number, so the cases above were not refused for merely lacking TLS.
  for (const auto& base : {"http://localhost:" + port, "http://127.0.0.1:" + port})
    EXPECT_TRUE(call(d, "list_demos", account(base)).ok) << base;
}

TEST_F(ServiceTest, AHeaderValueWithAControlCharacterSendsNothing) {
  svc.script({200, R"({"success":true,"valid":true})"});
  struct Row {
    const char* cmd;
    const char* key;
    const char* header;
  } rows[] = {{"list_demos", "licenseKey", "X-License-Key"},
              {"rename_demo", "fingerprint", "X-Fingerprint"},
              {"delete_demo", "deviceId", "X-Device-Id"},
              {"validate_key", "apiKey", "X-Api-Key"}};
  for (const auto& row : rows) {
    // The explicit length keeps the zero byte inside "a\0b"; built from the bare literal the
    // string would end after the "a". The set covers CR and LF together and alone, NUL, another
    // low control character and DEL.
    for (std::string bad : {std::string("abc\r\nX-Injected: 1"), std::string("abc\n"), std::string("a\rb"), std::string("a\0b", 3), std::string("\x01"), std::string("x\x7f")}) {
      auto args = args_for(row.cmd, svc.base());
      args[row.key] = bad;
      auto got = call(d, row.cmd, args);
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.text, std::string("Could not reach the server: the ") + row.header +
                              " header value holds a line break or another control character");
    }
  }
  // publish_demo goes through the same check although it also has a zip to send: the bad header
  // must stop it before the upload starts.
  auto args = args_for("publish_demo", svc.base());
  args["deviceId"] = "dev\nice";
  EXPECT_FALSE(call(d, "publish_demo", args).ok);
  EXPECT_TRUE(svc.requests().empty());

  // Tabs, non-ASCII text and the empty value are sent as they are.
  for (std::string fine : {std::string("a\tb"), std::string("Gerät-7"), std::string()}) {
    auto a = account(svc.base());
    a["fingerprint"] = fine;
    ASSERT_TRUE(call(d, "list_demos", a).ok) << fine;
    // A copy, because the pointer taken from it below must outlive the temporary result of
    // requests().
    auto sent = svc.requests().back();
    const std::string* got = sent.header("X-Fingerprint");
    // Matters most for the empty value: the header has to be sent with nothing in it, not left
    // out.
    ASSERT_NE(got, nullptr) << fine;
    EXPECT_EQ(*got, fine);
  }
}

TEST_F(ServiceTest, ASelfSignedCertificateIsRefusedBeforeAnyRequest) {
  fake::SelfSignedTls tls;
  for (const char* cmd : {"validate_key", "list_demos"}) {
    auto got = call(d, cmd, args_for(cmd, tls.base()));
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(starts_with(got.text, "Could not reach the server: ")) << got.text;
    EXPECT_NE(got.text.find("certificate"), std::string::npos) << got.text;
  }
  // One handshake per command shows that both reached the server and were turned back by its
  // certificate, and that neither tried again. No request arriving means that no key left the
  // client.
  EXPECT_EQ(tls.handshakes_started(), 2);
  EXPECT_EQ(tls.requests_received(), 0);
}

TEST_F(ServiceTest, SlowEndlessOrOversizedAnswersAreBounded) {
  // Valid JSON, "{}" followed by 4094 blanks, so the size is the sole reason to refuse it.
  std::string big(4096, ' ');
  big[0] = '{', big[1] = '}';
  // The chunk size is hexadecimal: 1000 is 4096 bytes. A chunked answer announces no total length,
  // so the limit has to be applied while the body is being read.
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + big + "\r\n0\r\n\r\n";
  struct Row {
    const char* what;
    fake::Script script;
    std::string message;  // prefix
  } rows[] = {
      {"too large by its length", {200, big}, "Could not reach the server: the answer is larger than 1024 bytes"},
      {"too large while read", {200, "", "", chunked}, "Could not reach the server: the answer is larger than 1024 bytes"},
  };
  for (const auto& row : rows) {
    svc.script(row.script);
    auto got = call(d, "list_demos", account(svc.base()));
    EXPECT_FALSE(got.ok) << row.what;
    EXPECT_TRUE(starts_with(got.text, row.message)) << row.what << ": " << got.text;
  }
}

TEST(ServiceLimits, ADrippingServiceIsCutOff) {
  clear_proxy_environment();
  Runtime rt{2, 2};
  Dispatcher d{rt};
  ds::Options opts;
  opts.limits.stall_timeout_s = 1;  // 10 bytes a second stays below 100 for this long
  // Far beyond the five minutes that wait() allows, so the stall limit is what ends these calls.
  opts.limits.total_timeout_ms = 30 * 60'000;  // never the cause here
  ds::register_commands(d, opts);
  fake::Service svc;
  const std::string too_slow = "Operation too slow. Less than 100 bytes/sec transferred the last 1 seconds";
  // The wording depends on whether the head was complete. In the first row the status line has
  // arrived but the head does not end, so the server still counts as not reached; in the second
  // the head is done and its status is named.
  struct Row {
    const char* what;
    fake::Script script;
    std::string message;
  } rows[] = {
      {"before the head", {200, "", "", "HTTP/1.1 200 OK\r\n", false, "X-Pad: 1\r\n"},
       "Could not reach the server: " + too_slow},
      {"after the head", {200, "", "", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", false, " "},
       "Server returned an unexpected response (200 OK): " + too_slow},
      {"no answer at all", {200, "", "", "", true}, "Could not reach the server: " + too_slow},
  };
  for (const auto& row : rows) {
    svc.script(row.script);
    auto got = call(d, "list_demos", account(svc.base()));
    EXPECT_FALSE(got.ok) << row.what;
    EXPECT_EQ(got.text, row.message) << row.what;
  }
  // A head of a megabyte is refused as an answer too large, not as the client running out of memory.
  svc.script({200, "", "", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n{}"});
  auto got = call(d, "list_demos", account(svc.base()));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "Could not reach the server: the answer's header is larger than 64 KiB");
  // Here no line is long: each has at most 55 bytes, but 2000 of them come to about 109000. The
  // limit must therefore count the head as a whole and not line by line.
  svc.script({200, "", "", "HTTP/1.1 200 OK\r\n" + [] {
                 std::string lines;
                 for (int i = 0; i < 2000; ++i) lines += "X-Line-" + std::to_string(i) + ": " + std::string(40, 'b') + "\r\n";
                 return lines;
               }() + "\r\n{}"});
  got = call(d, "list_demos", account(svc.base()));
  EXPECT_EQ(got.text, "Could not reach the server: the answer's header is larger than 64 KiB");
}

TEST_F(ServiceTest, ARedirectIsNotFollowed) {
  fake::Service elsewhere;
  elsewhere.script({200, R"({"success":true,"from":"elsewhere"})"});
  // The two servers answer with different "from" values, so the text returned shows which of them
  // was asked.
  const std::string answer = R"({"success":true,"from":"first"})";
  svc.script({302, answer, "Location: " + elsewhere.base() + "/api/list_demos.php\r\n"});
  auto got = call(d, "list_demos", account(svc.base()));
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, answer);
  // A 307 asks the client to repeat the same method and body at the new address, so following it
  // would hand the form and the account headers to another server.
  svc.script({307, "<html>moved</html>", "Location: " + elsewhere.base() + "/api/delete_demo.php\r\n"});
  got = call(d, "delete_demo", args_for("delete_demo", svc.base()));
  EXPECT_TRUE(starts_with(got.text, with_status("307 Temporary Redirect"))) << got.text;
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ServiceTest, TheProxyFromTheEnvironmentCarriesTheConnectionButNotTheCredentials) {
  // The fake service plays the proxy and refuses the tunnel, so the command must fail after its
  // first CONNECT.
  svc.script({403, "{}"});
  setenv("https_proxy", svc.base().c_str(), 1);
  // Names under .invalid do not resolve, so the proxy is the one way this call can produce a
  // request.
  auto got = call(d, "list_demos", account("https://demos.quillory.invalid"));
  // Cleared before the checks, so that a failing ASSERT cannot leave the proxy set for later
  // tests.
  unsetenv("https_proxy");
  EXPECT_TRUE(starts_with(got.text, "Could not reach the server: ")) << got.text;
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "CONNECT");
  EXPECT_EQ(reqs[0].target, "demos.quillory.invalid:443");
  // The proxy reads the CONNECT request itself, outside the encrypted tunnel, so the account
  // headers must not be on it.
  for (const char* h : {"X-License-Key", "X-Fingerprint", "X-Device-Id"}) EXPECT_EQ(reqs[0].header(h), nullptr) << h;
}

TEST(ServiceConcurrency, AWaitingCommandHoldsNoWorker) {
  clear_proxy_environment();
  // The smallest runtime the tests use: a command that kept a worker while waiting for its answer
  // would leave none for the second one.
  Runtime rt{1, 1};
  Dispatcher d{rt};
  ds::Options opts;
  opts.limits.stall_timeout_s = 600;  // the silent service is ended by its own destructor
  opts.limits.total_timeout_ms = 600'000;
  ds::register_commands(d, opts);
  // Declared after the runtime and dispatcher, so these are destroyed first and the open
  // connection ends while both still exist.
  fake::Service silent, quick;
  silent.script({200, "", "", "", true});
  quick.script({200, R"({"success":true})"});
  // The silent call goes first, so it is already under way when the quick one is queued.
  auto slow = start(d, "list_demos", account(silent.base()));
  auto fast = start(d, "list_demos", account(quick.base()));
  auto got = wait(fast);
  EXPECT_TRUE(got.ok) << got.text;
  // A wait of zero seconds just polls. The slow command being still unanswered shows that the
  // quick one overtook it and did not simply run after it.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
