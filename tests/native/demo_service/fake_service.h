// A fake demo hosting service on loopback: records each request whole and answers as the test scripts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fake {

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
  std::string body;

  const std::string* header(const std::string& name) const;  // first of that name, any case
  int index_of(const std::string& name) const;                // -1 when absent
};

struct Part {
  std::string name;
  bool has_filename = false;
  std::string filename;
  bool has_type = false;
  std::string type;
  std::string data;
};
// Splits a multipart/form-data body by the boundary of its Content-Type header.
std::vector<Part> parse_form(const Request& r);

struct Script {
  int status = 200;
  std::string body;
  std::string extra_headers;  // whole lines, each ending in "\r\n"
  std::string raw;            // when set, written as the whole answer instead
  bool hang = false;          // read the request, then never answer
  std::string drip;           // after `raw`: these bytes over and over, one every 100 ms, until the client leaves
};

class Service {
 public:
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void script(Script s);
  std::vector<Request> requests();

 private:
  void serve();
  void handle(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  Script script_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// A TLS endpoint with a certificate made at start-up and signed by itself, which no trust store holds.
class SelfSignedTls {
 public:
  SelfSignedTls();
  ~SelfSignedTls();
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int handshakes_started();   // connections accepted
  int requests_received();    // connections on which application bytes arrived

 private:
  void serve();
  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  int accepted_ = 0;
  int requests_ = 0;
  std::thread thread_;
};

// The MS-DOS time and date fields and method of every local header and central directory entry.
struct ZipEntryInfo {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint16_t extra_len = 0;
  bool central = false;
};
std::vector<ZipEntryInfo> zip_headers(const std::string& zip);
// Entry names in order with their uncompressed contents, read with libzip.
std::vector<std::pair<std::string, std::string>> unzip(const std::string& zip);

}  // namespace fake
