// Helpers shared by the project file tests: a temporary folder, and an independent way (OpenSSL and
// zlib used directly) to seal and open streams, so tests can build files the codec never writes.
#pragma once

#include "project_file/project_file.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qly::test {

using Bytes = std::vector<std::uint8_t>;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qly-pf-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  size_t entries() const {
    return std::distance(std::filesystem::directory_iterator(path), std::filesystem::directory_iterator());
  }
};

inline Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline ProjectFileKey test_key(std::uint8_t seed) {
  ProjectFileKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return k;
}

// A file around any stream: magic, version, nonce, then AES-256-GCM with the tag.
inline Bytes seal(const Bytes& stream, const ProjectFileKey& key, std::uint8_t version = 1) {
  Bytes out = {'Q', 'L', 'Y', 'P', version};
  for (int i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(0xa0 + i));
  size_t at = out.size();
  out.resize(at + stream.size() + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), out.data() + 5);
  if (!stream.empty()) EVP_EncryptUpdate(c, out.data() + at, &len, stream.data(), static_cast<int>(stream.size()));
  EVP_EncryptFinal_ex(c, out.data() + at + stream.size(), &len);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + at + stream.size());
  EVP_CIPHER_CTX_free(c);
  return out;
}

// The decrypted stream of a file, checked against its tag; throws when it does not verify.
inline Bytes unseal(const Bytes& file, const ProjectFileKey& key) {
  if (file.size() < 33) throw std::runtime_error("short file");
  size_t n = file.size() - 33;
  Bytes out(n + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), file.data() + 5);
  if (n) EVP_DecryptUpdate(c, out.data(), &len, file.data() + 17, static_cast<int>(n));
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(file.data() + 17 + n));
  int ok = EVP_DecryptFinal_ex(c, out.data() + n, &len);
  EVP_CIPHER_CTX_free(c);
  if (ok != 1) throw std::runtime_error("tag does not verify");
  out.resize(n);
  return out;
}

// One gzip member written by zlib, optionally with a file name and comment in its header.
inline Bytes gzip(std::string_view data, const char* name = nullptr, const char* comment = nullptr) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  gz_header h{};
  h.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
  h.comment = reinterpret_cast<Bytef*>(const_cast<char*>(comment));
  h.os = 3;
  if (name || comment) deflateSetHeader(&zs, &h);
  Bytes out(deflateBound(&zs, data.size()) + 256);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Markup-heavy text with some randomness, like a project full of captured pages.
inline std::string project_like_text(size_t target, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s = "{\"steps\":[";
  static const char* words[] = {"Dashboard", "Einstellungen", "設定", "Größe", "Überblick", "report", "📊", "Save"};
  while (s.size() < target) {
    s += "{\"html\":\"<div class=\\\"card c" + std::to_string(rng() % 97) + "\\\"><span>";
    for (int i = 0; i < 12; ++i) s += std::string(words[rng() % 8]) + " " + std::to_string(rng() % 100000) + " ";
    s += "</span></div>\"},";
  }
  s += "{}]}";
  return s;
}

}  // namespace qly::test
