#include "export/payload.h"

#include "export/payload_store.h"
#include "project_file/demo_document.h"

#include "core/streamed_args.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace qly {

namespace {

// The level gzip uses by default: the payload of a long demo is a hundred megabytes, where higher
// levels cost seconds for a few percent.
constexpr int kLevel = 6;
// One gzip member header: deflate, no flags, no time, no extra flags, OS "unknown".
constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};

// Appends the base64 of whole groups of three bytes, and of a last shorter group padded.
void append_base64(std::string& out, const unsigned char* in, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = out.size();
  out.resize(at + (n + 2) / 3 * 4);
  char* o = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (i < n) {
    const bool two = i + 1 < n;
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | (two ? std::uint32_t(in[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

// The base64 of bytes that come in runs, written as they come: the gzip member is never joined in
// one buffer of its own beside its base64.
class Base64Writer {
 public:
  explicit Base64Writer(std::size_t total) { out_.reserve((total + 2) / 3 * 4); }
  void add(const unsigned char* p, std::size_t n) {
    if (held_) {
      while (held_ < 3 && n) {
        carry_[held_++] = *p++;
        --n;
      }
      if (held_ < 3) return;
      append_base64(out_, carry_, 3);
      held_ = 0;
    }
    const std::size_t whole = n / 3 * 3;
    append_base64(out_, p, whole);
    for (std::size_t i = whole; i < n; ++i) carry_[held_++] = p[i];
  }
  std::string finish() {
    append_base64(out_, carry_, held_);
    held_ = 0;
    return std::move(out_);
  }

 private:
  std::string out_;
  unsigned char carry_[3] = {};
  std::size_t held_ = 0;
};

// One slice of the text as its own raw deflate stream (libdeflate, about twice as quick as zlib at
// the same level), then made to continue: its last block's final bit is cleared and an empty stored
// block brings it to a byte boundary, so slices joined are one deflate stream, which an empty final
// block ends. Matches do not reach back across a cut; with slices of megabytes that costs about a
// thousandth of the size.
struct Slice {
  const char* data;
  std::size_t size;
  std::vector<unsigned char> out;
  std::uint32_t crc = 0;
  bool ok = false;
};

// Walks the stream's blocks with zlib to find where the last one starts and how many bits of the
// final byte are padding.
bool continue_stream(std::vector<unsigned char>& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = out.data();
  zs.avail_in = static_cast<uInt>(out.size());
  std::vector<unsigned char> scratch(std::size_t{256} << 10);
  std::size_t last_header = 0;
  int unused = -1, rc;
  for (;;) {
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    rc = inflate(&zs, Z_BLOCK);
    if (rc != Z_OK) break;
    // At a block boundary: after a block that was not the last, the next block's header starts here;
    // after the last, the rest of the byte is padding (the end of the stream no longer says how much).
    if (zs.data_type & 128) {
      if (zs.data_type & 64)
        unused = zs.data_type & 7;
      else
        last_header = zs.total_in * 8 - (zs.data_type & 7);
    }
  }
  const bool whole = rc == Z_STREAM_END && zs.total_in == out.size() && unused >= 0;
  inflateEnd(&zs);
  if (!whole) return false;
  out[last_header >> 3] &= static_cast<unsigned char>(~(1u << (last_header & 7)));
  // The empty stored block: three zero header bits (in the padding when it has room), then to the
  // byte boundary, then LEN 0 and NLEN 0xffff.
  if (unused < 3) out.push_back(0);
  for (unsigned char b : {0x00, 0x00, 0xff, 0xff}) out.push_back(b);
  return true;
}

void deflate_slice(libdeflate_compressor* comp, Slice& s) {
  s.crc = libdeflate_crc32(0, s.data, s.size);
  const std::size_t bound = libdeflate_deflate_compress_bound(comp, s.size);
  s.out.resize(bound + 5);
  const std::size_t n = libdeflate_deflate_compress(comp, s.data, s.size, s.out.data(), bound);
  if (n == 0) return;
  s.out.resize(n);
  s.ok = continue_stream(s.out);
}

// An empty block with fixed codes and the final bit: BFINAL 1, BTYPE 01, end-of-block code 0000000.
constexpr unsigned char kFinalEmptyBlock[2] = {0x03, 0x00};

}  // namespace

namespace {

// The text compressed slice by slice, in order; `crc` and `size` as for a DeflatedPiece.
struct Slices {
  std::vector<Slice> slices;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::size_t bytes = 0;
};

Slices deflate_slices(std::string_view text, std::size_t slice) {
  slice = std::max<std::size_t>(slice, 1);
  Slices out;
  std::vector<Slice>& slices = out.slices;
  for (std::size_t at = 0;;) {
    const std::size_t n = std::min(slice, text.size() - at);
    slices.push_back({text.data() + at, n});
    at += n;
    if (at == text.size()) break;
  }
  // The slices are independent: a hundred megabytes take a fraction of the time on several cores.
  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(slices.size(), std::max(1u, std::thread::hardware_concurrency())));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> comp(
        libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
    if (!comp) return;
    for (std::size_t i; (i = next.fetch_add(1)) < slices.size();) deflate_slice(comp.get(), slices[i]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  uLong crc = crc32_z(0, nullptr, 0);
  for (auto& s : slices) {
    if (!s.ok) throw CommandError("Could not compress the demo: out of memory");
    out.bytes += s.out.size();
    crc = crc32_combine(crc, s.crc, static_cast<z_off_t>(s.size));
    s.data = nullptr;  // the text may go now
  }
  out.crc = static_cast<std::uint32_t>(crc);
  out.size = text.size();
  return out;
}

constexpr std::size_t kGzipOverhead = sizeof kGzipHeader + sizeof kFinalEmptyBlock + 8;

// The member's end: the final empty block, then CRC-32 and size (modulo 2^32), little-endian.
void add_gzip_end(Base64Writer& b64, std::uint32_t crc, std::uint64_t size) {
  unsigned char end[sizeof kFinalEmptyBlock + 8];
  std::memcpy(end, kFinalEmptyBlock, sizeof kFinalEmptyBlock);
  unsigned char* o = end + sizeof kFinalEmptyBlock;
  for (std::uint32_t v : {crc, static_cast<std::uint32_t>(size)})
    for (int i = 0; i < 4; ++i) *o++ = static_cast<unsigned char>(v >> (8 * i));
  b64.add(end, sizeof end);
}

// One gzip member of the slices as base64; each slice is freed once it is written.
std::string gzip_base64(Slices& s) {
  Base64Writer b64(kGzipOverhead + s.bytes);
  b64.add(kGzipHeader, sizeof kGzipHeader);
  for (auto& slice : s.slices) {
    b64.add(slice.out.data(), slice.out.size());
    std::vector<unsigned char>().swap(slice.out);
  }
  add_gzip_end(b64, s.crc, s.size);
  return b64.finish();
}

}  // namespace

struct StreamingGzip::Work {
  std::size_t slice;
  std::mutex mu;
  std::condition_variable ready, room;
  std::deque<std::size_t> queue;  // chunks waiting for a thread
  std::size_t in_flight = 0;      // waiting or being compressed
  std::size_t limit = 1;
  bool closing = false;
  std::vector<std::unique_ptr<std::string>> texts;  // each chunk's text, freed once compressed
  std::deque<Slice> done;                           // stable addresses for the threads
  std::vector<std::thread> pool;
};

StreamingGzip::StreamingGzip(std::size_t slice) : w_(std::make_unique<Work>()) {
  w_->slice = std::max<std::size_t>(slice, 1);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Enough chunks waiting to keep every thread busy, few enough that the text is never held whole.
  w_->limit = threads + 2;
  for (unsigned t = 0; t < threads; ++t)
    w_->pool.emplace_back([w = w_.get()] {
      std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> comp(
          libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
      std::unique_lock lk(w->mu);
      for (;;) {
        w->ready.wait(lk, [w] { return w->closing || !w->queue.empty(); });
        if (w->queue.empty()) return;
        const std::size_t i = w->queue.front();
        w->queue.pop_front();
        Slice& slice = w->done[i];
        std::string& text = *w->texts[i];
        lk.unlock();
        slice.data = text.data();
        slice.size = text.size();
        if (comp) deflate_slice(comp.get(), slice);
        slice.data = nullptr;
        std::string().swap(text);
        lk.lock();
        --w->in_flight;
        w->room.notify_one();
      }
    });
  current_.reserve(w_->slice);
}

StreamingGzip::~StreamingGzip() { stop(); }

void StreamingGzip::stop() {
  if (!w_ || w_->pool.empty()) return;
  {
    std::lock_guard lk(w_->mu);
    w_->closing = true;
  }
  w_->ready.notify_all();
  for (auto& t : w_->pool) t.join();
  w_->pool.clear();
}

void StreamingGzip::submit() {
  auto text = std::make_unique<std::string>();
  text->swap(current_);
  std::unique_lock lk(w_->mu);
  w_->room.wait(lk, [this] { return w_->in_flight < w_->limit; });
  w_->texts.push_back(std::move(text));
  w_->done.emplace_back();
  w_->queue.push_back(w_->done.size() - 1);
  ++w_->in_flight;
  lk.unlock();
  w_->ready.notify_one();
  current_.reserve(w_->slice);
}

void StreamingGzip::write(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t n = std::min(piece.size(), w_->slice - current_.size());
    current_.append(piece.substr(0, n));
    piece.remove_prefix(n);
    total_ += n;
    if (current_.size() == w_->slice) submit();
  }
}

std::string StreamingGzip::finish() {
  // The last slice holds what is left; an empty text is one empty slice, as in deflate_slices.
  if (!current_.empty() || w_->done.empty()) submit();
  std::string().swap(current_);
  stop();
  Slices s;
  uLong crc = crc32_z(0, nullptr, 0);
  for (auto& slice : w_->done) {
    if (!slice.ok) throw CommandError("Could not compress the demo: out of memory");
    s.bytes += slice.out.size();
    crc = crc32_combine(crc, slice.crc, static_cast<z_off_t>(slice.size));
    s.slices.push_back(std::move(slice));
  }
  w_->done.clear();
  w_->texts.clear();
  s.crc = static_cast<std::uint32_t>(crc);
  s.size = total_;
  return gzip_base64(s);
}

DeflatedPiece deflate_piece(std::string_view text, std::size_t slice) {
  Slices s = deflate_slices(text, slice);
  DeflatedPiece piece;
  piece.bytes.reserve(s.bytes);
  for (auto& sl : s.slices) {
    piece.bytes.insert(piece.bytes.end(), sl.out.begin(), sl.out.end());
    std::vector<unsigned char>().swap(sl.out);
  }
  piece.crc = s.crc;
  piece.size = s.size;
  return piece;
}

std::string gzip_base64(std::vector<DeflatedPiece>& pieces) {
  std::size_t total = kGzipOverhead;
  uLong crc = crc32_z(0, nullptr, 0);
  std::uint64_t size = 0;
  for (const auto& p : pieces) {
    total += p.bytes.size();
    crc = crc32_combine(crc, p.crc, static_cast<z_off_t>(p.size));
    size += p.size;
  }
  Base64Writer b64(total);
  b64.add(kGzipHeader, sizeof kGzipHeader);
  for (auto& p : pieces) {
    b64.add(p.bytes.data(), p.bytes.size());
    std::vector<unsigned char>().swap(p.bytes);
  }
  add_gzip_end(b64, static_cast<std::uint32_t>(crc), size);
  return b64.finish();
}

std::string gzip_base64(std::string_view text, std::size_t slice) {
  Slices s = deflate_slices(text, slice);
  return gzip_base64(s);
}

namespace {

std::shared_ptr<std::string> read_parts(const Args& args) {
  StreamedArgs in(args);
  auto& text = in.joined("parts");
  in.read();
  return std::make_shared<std::string>(std::move(text));
}

// The gzip base64 of the parts, their text freed as soon as it is compressed (before the base64 is
// made, so that the two are never held at once).
std::string compress_parts(std::string& text) {
  Slices s = deflate_slices(text, std::size_t{4} << 20);
  std::string().swap(text);
  return gzip_base64(s);
}

}  // namespace

void register_payload_command(Dispatcher& d, PayloadStore& store, TextStore& texts) {
  d.add_async("compress_payload", [&d](const Args& args, Reply& reply) {
    auto owned = read_parts(args);
    d.runtime().blocking_answer_text(std::move(reply), "Compress", [owned]() -> std::string { return compress_parts(*owned); });
  });
  d.add_async("keep_payload", [&d, &store, &texts](const Args& args, Reply& reply) {
    if (has_top_level_key(args.raw(), "demo")) {
      auto in = std::make_shared<DemoArgs>(read_demo_args(args));
      store.clear();
      d.runtime().blocking_answer(std::move(reply), "Compress", [in, &store, &texts]() -> std::string {
        // Compressed while it is written: the payload text is never held whole.
        StreamingGzip gz;
        PayloadText payload = write_payload_text(std::move(in->demo), texts, in->signature, gz);
        std::string ref = store.put(gz.finish());
        if (!in->signature) return json(ref).dump();
        ordered_json out = ordered_json::object();
        out["ref"] = std::move(ref);
        out["h1"] = static_cast<std::uint64_t>(payload.h1);
        out["h2"] = static_cast<std::uint64_t>(payload.h2);
        return out.dump();
      });
      return;
    }
    auto owned = read_parts(args);
    store.clear();  // superseded now, so two payloads are never held at once
    d.runtime().blocking_answer(std::move(reply), "Compress",
                                [owned, &store]() -> std::string { return json(store.put(compress_parts(*owned))).dump(); });
  });
  d.add_async("keep_payload_piece", [&d, &store](const Args& args, Reply& reply) {
    auto owned = read_parts(args);
    d.runtime().blocking_answer(std::move(reply), "Compress", [owned, &store]() -> std::string {
      DeflatedPiece piece = deflate_piece(*owned);
      std::string().swap(*owned);
      return json(store.put_piece(std::move(piece))).dump();
    });
  });
  d.add_async("join_payload", [&d, &store](const Args& args, Reply& reply) {
    const json list = args.required<json>("pieces");
    if (!list.is_array()) throw ArgError(args.error("pieces", "invalid type: " + describe_json_value(list) + ", expected a sequence"));
    std::vector<std::string> refs;
    for (const auto& r : list) {
      if (!r.is_string()) throw ArgError(args.error("pieces", "invalid type: " + describe_json_value(r) + ", expected a string"));
      refs.push_back(r.get<std::string>());
    }
    auto pieces = store.take_pieces(refs);
    if (!pieces) throw CommandError(kPayloadGone);
    auto owned = std::make_shared<std::vector<DeflatedPiece>>(std::move(*pieces));
    d.runtime().blocking_answer(std::move(reply), "Compress", [owned, &store]() -> std::string {
      return json(store.put(gzip_base64(*owned))).dump();
    });
  });
}

}  // namespace qly
