// The client side of the demo hosting service: endpoint addresses, one request/answer exchange over a
// fresh libcurl handle, and the reading of the service's JSON answers.
#pragma once

#include "core/command.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qly::demo_service {

// Bounds on one exchange. A service that stops answering, or answers without end, must not keep a
// command pending forever nor fill memory.
struct Limits {
  long connect_timeout_ms = 30'000;
  // A transfer slower than this many bytes per second for stall_timeout_s seconds is given up: a
  // service that drips its answer cannot keep a command pending.
  long low_speed_bytes_per_s = 100;
  long stall_timeout_s = 60;
  long total_timeout_ms = 15 * 60'000;  // the whole exchange, upload included
  std::size_t max_answer_bytes = 16u << 20;
};

// Base address without its trailing solidus characters, then "/api/<endpoint>.php".
std::string service_url(std::string_view base, std::string_view endpoint);

// "404 Not Found", or "599 <unknown status code>" for a code without a registered reason phrase.
std::string status_line(long code);

struct FormPart {
  std::string name;
  std::string value;           // a text part's value; a file part's bytes when `file` is set
  const std::string* file = nullptr;  // borrowed bytes of a file part (sent without a copy)
  std::string filename;        // file parts only
  std::string content_type;    // file parts only
};

enum class UnexpectedForm { WithStatus, Short };

struct Request {
  bool post = true;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::vector<FormPart> form;  // multipart/form-data body when not empty (POST only)
  UnexpectedForm unexpected = UnexpectedForm::WithStatus;
};

struct Answer {
  long status = 0;
  std::string body;  // the exact text, a single JSON value
  json value;
};

// Sends the request and reads one JSON answer. Throws CommandError with the user-facing message:
// "Could not reach the server: ..." or "Server returned an unexpected response ...".
Answer exchange(const Request& req, const Limits& limits);

// The account headers in their fixed order.
std::vector<std::pair<std::string, std::string>> account_headers(const std::string& license_key,
                                                                  const std::string& fingerprint,
                                                                  const std::string& device_id);

// True only for an object whose "success" is the boolean true.
bool succeeded(const json& answer);
// The service's "error" text when it is a string, else "Unknown error from server".
std::string failure_message(const json& answer);

}  // namespace qly::demo_service
