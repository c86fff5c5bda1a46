// The project codec alone, as a process of its own: the floor the editor benchmarks set beside the
// app's save and open of the same bytes. It does what the save and load commands do around the
// codec's own work (the file written through a temporary file and renamed; the file read and
// decoded), and nothing of the bridge.
//   project_codec_floor decode <file.qly> [<text out>]   read and decode; optionally keep the text
//   project_codec_floor encode <text in> <file.qly>      read the text, encode and write the file
// Prints one line of JSON: wall and CPU seconds of the codec's work (reading the text in is left
// out of encode's figures, as the app has it in memory), the text's size and the process's peak RSS.
#include "core/settings.h"
#include "project_file/project_file.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode != "decode" && mode != "encode") || (mode == "encode" && argc < 4)) {
    std::fprintf(stderr, "usage: %s decode <file.qly> [<text out>] | encode <text in> <file.qly>\n", argv[0]);
    return 2;
  }
  try {
    const auto& key = qly::settings::project_file_key();
    std::string text;
    double wall = 0, cpu = 0;
    if (mode == "decode") {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = cpu_seconds();
      text = qly::decode_project_file(qly::read_whole_file(argv[2]), key);
      cpu = cpu_seconds() - c0;
      wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (argc > 3) std::ofstream(argv[3], std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    } else {
      std::ifstream in(argv[2], std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = cpu_seconds();
      qly::write_project_file(argv[3], text, key);
      cpu = cpu_seconds() - c0;
      wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::printf("{\"wall\":%.4f,\"cpu\":%.4f,\"bytes\":%zu,\"peakRssKb\":%ld}\n", wall, cpu, text.size(), peak_rss_kb());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
