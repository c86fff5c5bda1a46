// Builds a player page from a parameters file and a runtime file, with the compiled-in shell, for the
// browser tests of the page. usage: qly_player_page PARAMS.json RUNTIME.js OUT.html
#include "player/player_builder.h"
#include "qly_build_ids.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qly_player_page PARAMS.json RUNTIME.js OUT.html\n";
    return 2;
  }
  auto slurp = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  try {
    const qly::PlayerParams p = qly::parse_player_params(qly::json::parse(slurp(argv[1])));
    const std::string runtime = slurp(argv[2]);
    std::ofstream(argv[3], std::ios::binary)
        << qly::build_player_html(p, qly::player_shell_template(), runtime, QLY_PLAYER_ID);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
