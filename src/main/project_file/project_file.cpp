#include "project_file/project_file.h"

#include "common/huge_pages.h"
#include "core/command.h"
#include "common/utf8.h"
#include "platform/atomic_file.h"

#include <libdeflate.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace qly {

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'L', 'Y', 'P'};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 4 + 1 + kNonceSize;
// One gzip member header: deflate, no flags, no time, no extra flags, OS "unknown".
constexpr std::uint8_t kGzipHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
constexpr int kLevel = 6;
// EVP and zlib count in int / uInt; large buffers go through in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;
// Deflate cannot expand data by more than about 1032:1; a trailer claiming more is not worth trusting.
constexpr std::size_t kMaxDeflateRatio = 1032;

const char* const kNotAProject = "That doesn't look like a Quillory project file.";
const char* const kCannotOpen =
    "Could not open this project file. It may be corrupted, or not a genuine Quillory project.";
const char* const kDecompressLead = "Could not decompress project data: ";

// JSON text holds no raw control characters but tab, line feed and carriage return.
bool has_control_character(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (;;) {
    // Eight bytes at a time: any byte below 0x20 sets its high bit here.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w - kOnes * 0x20) & ~w & kHigh) break;
      i += 8;
    }
    std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i)
      if (s[i] < 0x20 && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return true;
    if (i >= n) return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A project's text is one JSON object: its first byte after any white space is "{". Fed the text window
// by window, it tells anything else at the first window, before a crafted text can grow.
class LeadCheck {
 public:
  // False once the text is known not to begin so.
  bool ok(std::string_view window) {
    for (std::size_t i = 0; !settled_ && i < window.size(); ++i) {
      if (is_blank(window[i])) continue;
      if (window[i] != '{') return false;
      settled_ = true;
    }
    return true;
  }

 private:
  bool settled_ = false;
};

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown cipher error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

struct Buffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// Builds the whole file in one buffer: the stream is compressed straight behind the header and
// encrypted in place, so the only large allocation besides the text is the compressed stream.
Buffer encode(std::string_view text, const ProjectFileKey& key, RandomSource random) {
  const std::string compress_lead = "Could not compress project data: ";
  // Such a text could be saved but never opened again: refuse it while the work is still in the editor.
  if (text.size() > kMaxProjectTextBytes)
    throw CommandError(compress_lead + "the text is larger than the limit of " + std::to_string(kMaxProjectTextBytes) +
                       " bytes that a project can be opened with");
  if (has_control_character(text))
    throw CommandError(compress_lead + "the text contains a control character, which a project's JSON text never holds");
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> comp(
      libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
  if (!comp) throw CommandError(compress_lead + "out of memory");
  const std::size_t bound = libdeflate_deflate_compress_bound(comp.get(), text.size());
  const std::size_t cap = kHeaderSize + sizeof kGzipHeader + bound + 8 + kTagSize;
  Buffer out;
  out.data = std::make_unique_for_overwrite<std::uint8_t[]>(cap);  // untouched pages cost nothing
  advise_huge_pages(out.data.get(), cap);

  std::uint8_t* stream = out.data.get() + kHeaderSize;
  std::memcpy(stream, kGzipHeader, sizeof kGzipHeader);
  std::size_t deflated = libdeflate_deflate_compress(comp.get(), text.data(), text.size(),
                                                     stream + sizeof kGzipHeader, bound);
  if (deflated == 0) throw CommandError(compress_lead + "compressed data did not fit its buffer");
  std::uint8_t* trailer = stream + sizeof kGzipHeader + deflated;
  put_le32(trailer, libdeflate_crc32(0, text.data(), text.size()));
  put_le32(trailer + 4, static_cast<std::uint32_t>(text.size()));  // modulo 2^32, as gzip defines it
  const std::size_t n = sizeof kGzipHeader + deflated + 8;

  std::uint8_t* nonce = out.data.get() + 5;
  if (!random(nonce, kNonceSize)) throw RandomSourceError("the system's random source did not deliver a nonce");

  const std::string encrypt_lead = "Could not encrypt project data: ";
  CipherCtx ctx;
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1)
    throw CommandError(encrypt_lead + openssl_error());
  for (std::size_t off = 0; off < n; off += kSlice) {
    int len = static_cast<int>(std::min(kSlice, n - off)), outl = 0;
    if (EVP_EncryptUpdate(ctx.p, stream + off, &outl, stream + off, len) != 1 || outl != len)
      throw CommandError(encrypt_lead + openssl_error());
  }
  int final_len = 0;
  if (EVP_EncryptFinal_ex(ctx.p, stream + n, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagSize, stream + n) != 1)
    throw CommandError(encrypt_lead + openssl_error());

  std::memcpy(out.data.get(), kMagic, 4);
  out.data[4] = PROJECT_FILE_VERSION;
  out.size = kHeaderSize + n + kTagSize;
  return out;
}

std::string limit_text(std::size_t max) {
  return "decompressed data is larger than the limit of " + std::to_string(max) + " bytes";
}

[[noreturn]] void throw_control_character() {
  throw CommandError(kDecompressLead + std::string("stream contained a control character, which a project's JSON text never holds"));
}

// Inflating the first gzip member with zlib, window by window, so that each window is checked while it
// is still in the cache and a text that cannot be a project stops at once, however large it claims to be.
class Inflater {
 public:
  Inflater(const std::uint8_t* in, std::size_t n) : in_(in), n_(n) {
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) throw CommandError(kDecompressLead + std::string("out of memory"));
  }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates into out[0..cap); the count written, or cap when the window filled before the member ended.
  std::size_t step(char* out, std::size_t cap) {
    std::size_t produced = 0;
    while (!done_ && produced < cap) {
      std::size_t in_slice = std::min(kSlice, n_ - consumed_), out_slice = std::min(kSlice, cap - produced);
      zs_.next_in = const_cast<Bytef*>(in_ + consumed_);
      zs_.avail_in = static_cast<uInt>(in_slice);
      zs_.next_out = reinterpret_cast<Bytef*>(out + produced);
      zs_.avail_out = static_cast<uInt>(out_slice);
      int rc = inflate(&zs_, Z_NO_FLUSH);
      consumed_ += in_slice - zs_.avail_in;
      produced += out_slice - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        done_ = true;  // bytes after the first member are not read
      } else if (rc == Z_OK || (rc == Z_BUF_ERROR && zs_.avail_out == 0)) {
        continue;
      } else if (rc == Z_BUF_ERROR && consumed_ == n_) {
        throw CommandError(kDecompressLead + std::string("unexpected end of file"));
      } else if (rc == Z_MEM_ERROR) {
        throw CommandError(kDecompressLead + std::string("out of memory"));
      } else {
        throw CommandError(kDecompressLead + std::string(zs_.msg ? zs_.msg : "corrupt deflate stream"));
      }
    }
    return produced;
  }
  bool done() const { return done_; }

 private:
  z_stream zs_{};
  const std::uint8_t* in_;
  std::size_t n_;
  std::size_t consumed_ = 0;
  bool done_ = false;
};

constexpr std::size_t kWindow = std::size_t{256} << 10;

// The length of the member's text, found without keeping it: checked window by window, refused past `max`.
std::size_t measure_member(const std::uint8_t* in, std::size_t n, std::size_t max) {
  auto scratch = std::make_unique_for_overwrite<char[]>(kWindow);
  Inflater z(in, n);
  LeadCheck lead;
  std::size_t total = 0;
  while (!z.done()) {
    std::size_t got = z.step(scratch.get(), kWindow);
    if (has_control_character(std::string_view(scratch.get(), got))) throw_control_character();
    if (!lead.ok(std::string_view(scratch.get(), got))) throw CommandError(kNotAProject);
    total += got;
    if (total > max) throw CommandError(kDecompressLead + limit_text(max));
  }
  return total;
}

// Inflates into a string reserved for `size` bytes (one allocation, pages touched only as the text
// arrives). False when the member holds more than `size` bytes.
bool inflate_into(const std::uint8_t* in, std::size_t n, std::size_t size, std::string& out) {
  out.clear();
  out.reserve(size + 1);  // one byte more tells a longer member from one that fills the size exactly
  advise_huge_pages(out.data(), size + 1);
  Inflater z(in, n);
  LeadCheck lead;
  while (!z.done()) {
    std::size_t at = out.size();
    std::size_t room = std::min(kWindow, size + 1 - at);
    if (room == 0) return false;
    out.resize(at + room);  // zero-fills only the window about to be written, within the reservation
    std::size_t got = z.step(out.data() + at, room);
    out.resize(at + got);
    if (has_control_character(std::string_view(out.data() + at, got))) throw_control_character();
    if (!lead.ok(std::string_view(out.data() + at, got))) throw CommandError(kNotAProject);
  }
  return out.size() <= size;
}

// A member whose text is at most this many times its compressed size is inflated in one pass by
// libdeflate; anything that claims more goes window by window, so a bomb is refused before it grows.
constexpr std::size_t kOneShotRatio = 16;

std::string gunzip(const std::uint8_t* in, std::size_t n, std::size_t max) {
  // A member that ends the stream carries the text's length (modulo 2^32) in its last four bytes: the
  // output is sized from it once. Anything unusual (bytes after the member, a wrong length, damage)
  // goes the careful way, which also names the cause.
  std::string out;
  if (n >= 18) {
    std::size_t hint = get_le32(in + n - 4);
    if (hint <= max && hint <= n * kOneShotRatio) {
      std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> dec(
          libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
      if (dec) {
        out.reserve(hint);
        advise_huge_pages(out.data(), hint);
        out.resize(hint);
        char dummy = 0;
        std::size_t in_used = 0, out_used = 0;
        auto rc = libdeflate_gzip_decompress_ex(dec.get(), in, n, hint ? out.data() : &dummy, hint, &in_used,
                                                &out_used);
        if (rc == LIBDEFLATE_SUCCESS) {
          out.resize(out_used);
          if (has_control_character(out)) throw_control_character();
          if (!LeadCheck{}.ok(out)) throw CommandError(kNotAProject);
          return out;
        }
      }
    } else if (hint <= max && hint <= n * kMaxDeflateRatio) {
      if (inflate_into(in, n, hint, out)) return out;
    }
  }
  std::string().swap(out);
  std::size_t size = measure_member(in, n, max);
  if (!inflate_into(in, n, size, out)) throw CommandError(kDecompressLead + std::string("stream changed between reads"));
  return out;
}

}  // namespace

bool system_random(std::uint8_t* out, std::size_t n) {
  return n <= INT_MAX && RAND_bytes(out, static_cast<int>(n)) == 1;
}

std::vector<std::uint8_t> encode_project_file(std::string_view text, const ProjectFileKey& key, RandomSource random) {
  Buffer b = encode(text, key, random);
  return std::vector<std::uint8_t>(b.data.get(), b.data.get() + b.size);
}

void write_project_file(const std::filesystem::path& path, std::string_view text, const ProjectFileKey& key,
                        RandomSource random) {
  Buffer b = encode(text, key, random);
  if (auto err = platform::replace_file(path, {reinterpret_cast<const char*>(b.data.get()), b.size}))
    throw CommandError("Could not write file: " + err.message);
}

namespace {

// Decrypts into `plain` (n bytes of room, n the stream's length), which may be the stream's own
// place in `bytes`, then inflates from there.
std::string decode(std::span<const std::uint8_t> bytes, std::uint8_t* plain, const ProjectFileKey& key,
                   std::size_t max_text) {
  const std::uint8_t* nonce = bytes.data() + 5;
  const std::uint8_t* body = bytes.data() + kHeaderSize;
  const std::size_t n = bytes.size() - kHeaderSize - kTagSize;
  CipherCtx ctx;
  if (!ctx.p || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) {
    ERR_clear_error();
    throw CommandError(kCannotOpen);
  }
  for (std::size_t off = 0; off < n; off += kSlice) {
    int len = static_cast<int>(std::min(kSlice, n - off)), outl = 0;
    if (EVP_DecryptUpdate(ctx.p, plain + off, &outl, body + off, len) != 1 || outl != len) {
      ERR_clear_error();
      throw CommandError(kCannotOpen);
    }
  }
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, body + n, kTagSize);
  int final_len = 0;
  std::uint8_t none[kTagSize];  // GCM writes nothing at the end
  if (EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, none, &final_len) != 1) {
    ERR_clear_error();
    throw CommandError(kCannotOpen);
  }
  std::string text = gunzip(plain, n, max_text);
  if (!is_valid_utf8(text))
    throw CommandError(kDecompressLead + std::string("stream did not contain valid UTF-8"));
  return text;
}

void check_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= kTagSize || std::memcmp(bytes.data(), kMagic, 4) != 0) throw CommandError(kNotAProject);
  if (bytes[4] != PROJECT_FILE_VERSION)
    throw CommandError("This project file was saved by an incompatible version of Quillory (format v" +
                       std::to_string(bytes[4]) + ").");
  if (bytes.size() < kHeaderSize + kTagSize) throw CommandError(kCannotOpen);
}

}  // namespace

std::string decode_project_file(std::vector<std::uint8_t>&& bytes, const ProjectFileKey& key, std::size_t max_text) {
  std::vector<std::uint8_t> owned = std::move(bytes);
  check_header(owned);
  return decode(owned, owned.data() + kHeaderSize, key, max_text);
}

std::string decode_project_file(std::span<const std::uint8_t> bytes, const ProjectFileKey& key, std::size_t max_text) {
  check_header(bytes);
  auto plain = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size() - kHeaderSize - kTagSize + 1);
  return decode(bytes, plain.get(), key, max_text);
}

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
  auto fail = [](int err) { throw CommandError(std::string("Could not read file: ") + std::strerror(err)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  std::vector<std::uint8_t> out;
  out.reserve(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::uint8_t chunk[1 << 16];
  for (;;) {
    // Read straight into the vector while the size from fstat holds; a file that grows is still read whole.
    if (out.capacity() > out.size()) {
      std::size_t old = out.size();
      std::size_t room = out.capacity() - old;
      out.resize(out.capacity());
      ssize_t r = ::read(fd, out.data() + old, std::min(room, kSlice));
      if (r < 0) {
        out.resize(old);
        if (errno == EINTR) continue;
        fail(errno);
      }
      out.resize(old + static_cast<std::size_t>(r));
      if (r == 0) break;
      continue;
    }
    ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (r == 0) break;
    out.insert(out.end(), chunk, chunk + r);
  }
  return out;
}

}  // namespace qly
