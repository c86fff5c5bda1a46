/*
 * Runs small loopback servers, each on its own thread, and takes apart what clients send. The
 * plain server accepts one connection at a time, reads the request whole, records it, then answers
 * from a copy of the current script. The TLS server only counts how far each connection gets. Both
 * wait on their listening socket together with a wake pipe, which their destructors write to
 * before joining the thread; a mutex guards what tests and thread share. The remaining functions
 * split multipart bodies and zip archives into parts that tests can compare.
 */
#include "fake_service.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zip.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fake {

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, so bytes above 127 must arrive as unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

int listen_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below. The socket already
  // listens on return, so clients can connect before the serving thread runs.
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
    throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Waits for a connection or for the wake pipe; -1 when woken.
int accept_or_wake(int listen_fd, int wake_fd) {
  pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The wake pipe is looked at first, so stopping wins over a waiting connection. A failed
    // accept also returns -1, which ends the serving loop in the same way.
    if (p[1].revents) return -1;
    if (p[0].revents & POLLIN) return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
}

bool read_more(int fd, std::string& buf) {
  char chunk[65536];
  ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  // End of stream and errors look alike to callers: no more bytes will come.
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // Without MSG_NOSIGNAL, a client that has left would raise SIGPIPE and end the test process. A
    // send may take only part of the data, hence the loop.
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads one request whole; false when the peer went away first.
bool read_request(int fd, Request& r) {
  std::string buf;
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!read_more(fd, buf)) return false;
  std::string head = buf.substr(0, head_end);
  // Reads may run past the head; what stays in `buf` is the start of the body.
  buf.erase(0, head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // The target lies between the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6,
  // which leaves "/a".
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // A head without header lines starts at its own end, so the loop below does not run.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? "" : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = e + 2;
  }
  if (const std::string* te = r.header("Transfer-Encoding"); te && lower(*te) == "chunked") {
    for (;;) {
      size_t e;
      while ((e = buf.find("\r\n")) == std::string::npos)
        if (!read_more(fd, buf)) return false;
      size_t size = std::stoul(buf.substr(0, e), nullptr, 16);
      // Waits for the size line, the data and both line ends. For "5\r\nhello\r\n", `e` is 1 and 1
      // + 2 + 5 + 2 = 10 bytes are needed, with the data at offset 3.
      while (buf.size() < e + 2 + size + 2)
        if (!read_more(fd, buf)) return false;
      r.body += buf.substr(e + 2, size);
      buf.erase(0, e + 2 + size + 2);
      // The empty chunk ends the body, after its closing line end has been consumed too.
      if (size == 0) break;
    }
  } else if (const std::string* cl = r.header("Content-Length")) {
    size_t want = std::stoul(*cl);
    while (buf.size() < want)
      if (!read_more(fd, buf)) return false;
    r.body = buf.substr(0, want);
  }
  return true;
}

}  // namespace

// The pointer leads into `headers`, so it holds only while the request lives and that list is
// unchanged.
const std::string* Request::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return &v;
  return nullptr;
}

int Request::index_of(const std::string& name) const {
  for (size_t i = 0; i < headers.size(); ++i)
    if (lower(headers[i].first) == lower(name)) return static_cast<int>(i);
  return -1;
}

std::vector<Part> parse_form(const Request& r) {
  std::vector<Part> parts;
  const std::string* ct = r.header("Content-Type");
  if (!ct) return parts;
  size_t b = ct->find("boundary=");
  if (b == std::string::npos) return parts;
  // Everything after "boundary=" is taken as the boundary, so it must be the last parameter and
  // unquoted.
  std::string delim = "--" + ct->substr(b + 9);
  const std::string& body = r.body;
  size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    // Two dashes right after a delimiter mark the end of the form.
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    size_t head_end = body.find("\r\n\r\n", pos);
    std::string head = body.substr(pos, head_end - pos);
    // The line end before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the part's data.
    size_t next = body.find("\r\n" + delim, head_end + 4);
    Part p;
    p.data = body.substr(head_end + 4, next - head_end - 4);
    size_t hp = 0;
    while (hp <= head.size()) {
      size_t e = head.find("\r\n", hp);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(hp, e - hp);
      std::string l = lower(line);
      if (l.rfind("content-disposition:", 0) == 0) {
        auto field = [&](const std::string& key, std::string& out) {
          // The leading "; " keeps `name` from matching inside `filename`. The 4 added below skips
          // that prefix, the equals sign and the opening quote.
          size_t k = line.find("; " + key + "=\"");
          if (k == std::string::npos) return false;
          k += key.size() + 4;
          out = line.substr(k, line.find('"', k) - k);
          return true;
        };
        field("name", p.name);
        // An empty file name still sets the flag, which keeps it apart from a missing one.
        p.has_filename = field("filename", p.filename);
      } else if (l.rfind("content-type:", 0) == 0) {
        p.has_type = true;
        p.type = line.substr(line.find(':') + 2);
      }
      hp = e + 2;
    }
    parts.push_back(std::move(p));
    // Steps over the line end, so `pos` is back on a delimiter as the loop expects.
    pos = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

Service::Service() {
  listen_fd_ = listen_loopback(port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The thread starts last because it uses the socket and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

Service::~Service() {
  (void)!write(wake_[1], "x", 1);
  // The descriptors may be closed only after the join, since the thread polls them until it ends.
  thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void Service::script(Script s) {
  std::lock_guard lk(mu_);
  script_ = std::move(s);
}

std::vector<Request> Service::requests() {
  std::lock_guard lk(mu_);
  // Returns a copy made under the lock, as the thread may append at any time.
  return requests_;
}

void Service::serve() {
  for (;;) {
    int fd = accept_or_wake(listen_fd_, wake_[0]);
    if (fd < 0) return;
    handle(fd);
    close(fd);
  }
}

void Service::handle(int fd) {
  Request r;
  if (!read_request(fd, r)) return;
  Script s;
  {
    std::lock_guard lk(mu_);
    // Recorded before any answer goes out, so a client that has its answer finds its request in
    // `requests()`. The script is copied so that a long hang or drip does not hold the lock.
    requests_.push_back(r);
    s = script_;
  }
  if (s.hang) {
    // Silent until the client gives up or the service stops.
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The wake byte is seen but not read, so it is still in the pipe when `serve` waits again and
    // ends the loop there. Only an interrupted poll is repeated.
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  if (!s.drip.empty()) {
    send_all(fd, s.raw);
    for (std::size_t i = 0;; ++i) {
      // Cycles through the bytes: a drip of "ab" sends a, b, a, b. The poll below sets the 100 ms
      // pace and also notices a client that closes.
      if (send(fd, &s.drip[i % s.drip.size()], 1, MSG_NOSIGNAL) != 1) return;
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = poll(p, 2, 100);
      if (r > 0) return;  // the client gave up (or sent more, which it never does here), or the service stops
    }
  }
  if (!s.raw.empty()) {
    send_all(fd, s.raw);
  } else {
    // A reason phrase of our own: the client must take its phrase from the status code alone.
    send_all(fd, "HTTP/1.1 " + std::to_string(s.status) + " Scripted Reason\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + std::to_string(s.body.size()) + "\r\nConnection: close\r\n" +
                     s.extra_headers + "\r\n" + s.body);
  }
  // Tells the client that the answer is complete, then reads until it closes. Closing with unread
  // bytes could reset the connection and lose the answer.
  shutdown(fd, SHUT_WR);
  std::string rest;
  while (read_more(fd, rest)) {
  }
}

SelfSignedTls::SelfSignedTls() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which with its own key as signer makes the certificate
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // The address matches the one in `base()`, so a client has the missing trust to object to and
  // not the host.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  // Signing comes after every field is set, because the signature covers them all.
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("tls setup");
  // The context holds its own references to the certificate and key, so ours can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;
  listen_fd_ = listen_loopback(port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

SelfSignedTls::~SelfSignedTls() {
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
  // Freed after the join, since the thread makes each connection from this context.
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

int SelfSignedTls::handshakes_started() {
  std::lock_guard lk(mu_);
  return accepted_;
}

int SelfSignedTls::requests_received() {
  std::lock_guard lk(mu_);
  return requests_;
}

void SelfSignedTls::serve() {
  for (;;) {
    int fd = accept_or_wake(listen_fd_, wake_[0]);
    if (fd < 0) return;
    {
      std::lock_guard lk(mu_);
      // Counted before the handshake, so clients that reject the certificate are included.
      accepted_++;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      // Reached only after a complete handshake; one successful read counts the connection once,
      // however much it sends.
      if (SSL_read(ssl, buf, sizeof buf) > 0) {
        std::lock_guard lk(mu_);
        requests_++;
      }
    }
    // OpenSSL keeps errors in a queue per thread; a failed handshake must not leave any for the
    // next connection.
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
  }
}

std::vector<ZipEntryInfo> zip_headers(const std::string& z) {
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(z[at]) | (uint8_t(z[at + 1]) << 8)); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (uint32_t(u16(at + 2)) << 16)); };
  std::vector<ZipEntryInfo> out;
  // The end record is searched from the back, as it closes the archive. It takes at least 22 bytes
  // and gives the entry count at offset 10 and the central directory's start at 16.
  size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > z.size()) throw std::runtime_error("no end record");
  size_t count = u16(eocd + 10);
  size_t at = u32(eocd + 16);
  for (size_t k = 0; k < count; ++k) {
    if (z.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) throw std::runtime_error("bad central entry");
    ZipEntryInfo c;
    c.central = true;
    c.flags = u16(at + 8), c.method = u16(at + 10), c.time = u16(at + 12), c.date = u16(at + 14);
    c.extra_len = u16(at + 30);
    c.name = z.substr(at + 46, u16(at + 28));
    size_t local = u32(at + 42);
    // A central entry is 46 fixed bytes plus name, extra field and comment; all three lengths are
    // needed to find the next one.
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    if (z.compare(local, 4, std::string("PK\x03\x04", 4)) != 0) throw std::runtime_error("bad local header");
    ZipEntryInfo l;
    l.flags = u16(local + 6), l.method = u16(local + 8), l.time = u16(local + 10), l.date = u16(local + 12);
    l.extra_len = u16(local + 28);
    l.name = z.substr(local + 30, u16(local + 26));
    // Each entry adds its local header first, then its central one, so entry k sits at 2k and 2k +
    // 1.
    out.push_back(l);
    out.push_back(c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> unzip(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller, so `bytes` must outlive the open archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  zip_error_fini(&err);
  if (!z) {
    // A failed open leaves the source with us; a successful one hands it to the archive.
    if (src) zip_source_free(src);
    throw std::runtime_error("not a zip archive");
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_int64_t n = f ? zip_fread(f, data.data(), data.size()) : -1;
    if (f) zip_fclose(f);
    // A failed open and a short read both end here; an empty entry passes with 0 equal to 0.
    if (n != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("entry unreadable");
    out.emplace_back(st.name, std::move(data));
  }
  // Closes the archive without writing anything, which suits one opened only for reading.
  zip_discard(z);
  return out;
}

}  // namespace fake
