#include "export/payload.h"

#include "export/payload_store.h"
#include "project_file/demo_document.h"

#include "core/streamed_args.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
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

std::string base64(const unsigned char* in, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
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
  return out;
}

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

DeflatedPiece deflate_piece(std::string_view text, std::size_t slice) {
  slice = std::max<std::size_t>(slice, 1);
  std::vector<Slice> slices;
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

  DeflatedPiece piece;
  std::size_t total = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  for (const auto& s : slices) {
    if (!s.ok) throw CommandError("Could not compress the demo: out of memory");
    total += s.out.size();
    crc = crc32_combine(crc, s.crc, static_cast<z_off_t>(s.size));
  }
  piece.bytes.reserve(total);
  for (auto& s : slices) {
    piece.bytes.insert(piece.bytes.end(), s.out.begin(), s.out.end());
    std::vector<unsigned char>().swap(s.out);
  }
  piece.crc = static_cast<std::uint32_t>(crc);
  piece.size = text.size();
  return piece;
}

std::string gzip_base64(std::vector<DeflatedPiece>& pieces) {
  std::size_t total = sizeof kGzipHeader + sizeof kFinalEmptyBlock + 8;
  uLong crc = crc32_z(0, nullptr, 0);
  std::uint64_t size = 0;
  for (const auto& p : pieces) {
    total += p.bytes.size();
    crc = crc32_combine(crc, p.crc, static_cast<z_off_t>(p.size));
    size += p.size;
  }
  auto gz = std::make_unique_for_overwrite<unsigned char[]>(total);
  unsigned char* o = gz.get();
  std::memcpy(o, kGzipHeader, sizeof kGzipHeader);
  o += sizeof kGzipHeader;
  for (auto& p : pieces) {
    std::memcpy(o, p.bytes.data(), p.bytes.size());
    o += p.bytes.size();
    std::vector<unsigned char>().swap(p.bytes);
  }
  std::memcpy(o, kFinalEmptyBlock, sizeof kFinalEmptyBlock);
  o += sizeof kFinalEmptyBlock;
  const std::uint32_t trailer[2] = {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(size)};
  for (std::uint32_t v : trailer)
    for (int i = 0; i < 4; ++i) *o++ = static_cast<unsigned char>(v >> (8 * i));  // little-endian; size modulo 2^32
  return base64(gz.get(), total);
}

std::string gzip_base64(std::string_view text, std::size_t slice) {
  std::vector<DeflatedPiece> one;
  one.push_back(deflate_piece(text, slice));
  return gzip_base64(one);
}

namespace {

std::shared_ptr<std::string> read_parts(const Args& args) {
  StreamedArgs in(args);
  auto& text = in.joined("parts");
  in.read();
  return std::make_shared<std::string>(std::move(text));
}

// The gzip base64 of the parts, their text freed as soon as it is compressed.
std::string compress_parts(std::string& text) {
  std::string out = gzip_base64(text);
  std::string().swap(text);
  return out;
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
        PayloadText payload = write_payload_text(std::move(in->demo), texts, in->signature);
        std::string ref = store.put(compress_parts(payload.text));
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
