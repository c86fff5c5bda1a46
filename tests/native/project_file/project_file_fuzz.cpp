// libFuzzer target for what the project file code reads from outside: whole files, the inflated
// stream behind a valid tag, and command argument texts. The first byte picks the path.
#include "core/command.h"
#include "project_file/project_file.h"
#include "core/streamed_args.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

namespace {

const qly::ProjectFileKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::size_t kLimit = 8 << 20;

std::vector<std::uint8_t> seal(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out = {'Q', 'L', 'Y', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  out.resize(17 + n + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, kKey.data(), out.data() + 5);
  if (n) EVP_EncryptUpdate(c, out.data() + 17, &len, p, static_cast<int>(n));
  EVP_EncryptFinal_ex(c, out.data() + 17 + n, &len);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 17 + n);
  EVP_CIPHER_CTX_free(c);
  return out;
}

void decode(std::span<const std::uint8_t> file) {
  try {
    std::string text = qly::decode_project_file(file, kKey, kLimit);
    // What decodes must survive another round unchanged.
    if (qly::decode_project_file(qly::encode_project_file(text, kKey), kKey, kLimit) != text) std::abort();
  } catch (const qly::CommandError&) {
  }
}

std::string outcome(const qly::Args& a, bool streamed) {
  try {
    if (streamed) {
      qly::StreamedArgs in(a);
      auto& s = in.string("path");
      in.read();
      return "ok:" + s;
    }
    return "ok:" + a.required<std::string>("path");
  } catch (const qly::ArgError& e) {
    return std::string("err:") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    decode({data, size});
  } else if (mode == 1) {
    decode(seal(data, size));
  } else {
    qly::Args a("load_qly_file", std::string(reinterpret_cast<const char*>(data), size));
    // The direct reader and the streaming reader must agree with a parsed tree.
    if (outcome(a, true) != outcome(a, false)) std::abort();
    qly::StreamedArgs in(a);
    in.bytes("bytes");
    try {
      in.read();
    } catch (const qly::ArgError&) {
    }
  }
  return 0;
}
