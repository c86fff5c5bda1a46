// project_file_tool encode|decode KEY_HEX IN OUT: runs the codec on files, for tests that compare it
// with another implementation. Prints the codec's message and exits 1 on failure.
#include "core/command.h"
#include "project_file/project_file.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: project_file_tool encode|decode KEY_HEX IN OUT\n";
    return 2;
  }
  std::string mode = argv[1], hex = argv[2];
  qly::ProjectFileKey key{};
  if (hex.size() != 64) return 2;
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  try {
    auto in = qly::read_whole_file(argv[3]);
    if (mode == "encode") {
      qly::write_project_file(argv[4], std::string_view(reinterpret_cast<const char*>(in.data()), in.size()), key);
    } else if (mode == "decode") {
      std::string text = qly::decode_project_file(in, key);
      std::ofstream(argv[4], std::ios::binary) << text;
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what();
    return 1;
  }
  return 0;
}
