// build_player_html on a 200 MB payload against a plain concatenation of the same parts, with the
// peak memory of each run measured against the page size.
#include "player/player_builder.h"
#include "qly_build_ids.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// 200 * 1,048,576 = 209,715,200 characters.
constexpr size_t kPayload = 200u << 20;

const qly::PlayerParams& params() {
  static const qly::PlayerParams p = [] {
    qly::PlayerParams q;
    q.titlePageJson = R"({"enabled":true,"title":"Welcome","description":"A short tour"})";
    q.completionStepJson = R"({"enabled":true,"title":"Complete"})";
    q.checklistJson = R"({"enabled":false,"items":[]})";
    q.navSettingsJson = R"({"backText":"Back","nextText":"Next"})";
    q.navPosition = "bottom-center";
    q.navBackText = "Back";
    q.navNextText = "Next";
    q.fontFamily = "Inter";
    q.indexable = true;
    q.transcriptMd = "# Demo\nA step by step walkthrough, 40 steps.\n## Step 1: Open the settings";
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    q.payloadB64.resize(kPayload);
    uint32_t x = 12345;
    for (auto& c : q.payloadB64) {
      x = x * 1103515245u + 12345u;
      // The low bits of this generator repeat after short periods, so six bits are taken from
      // position 16 upwards. The mask gives 0 to 63, matching the 64 characters of the alphabet.
      c = kAlphabet[(x >> 16) & 63];
    }
    return q;
  }();
  return p;
}

// Resets the peak resident size so that each run reports its own peak.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Finds the line that starts with the field name and reads the number after it; stoul skips the
// padding and stops at the unit. Gives 0 if there is no such line.
size_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  return 0;
}

template <class Build> void run(benchmark::State& state, Build build) {
  // Called before the loop so that generating the payload is not timed and its memory is already
  // part of the starting level.
  const auto& p = params();
  size_t page = 0;
  double peak_ratio = 0, extra_ratio = 0;
  for (auto _ : state) {
    reset_peak();
    // Read after the reset, so it is the level from which the build's own growth is counted.
    const size_t before = status_kb("VmRSS:");
    std::string out = build(p);
    // Read while the page is still alive. With a 200 MB payload resident and one output copy of
    // about that size, peak_rss_per_page is near 2 and peak_added_per_page near 1.
    const size_t peak = status_kb("VmHWM:");
    benchmark::DoNotOptimize(out.data());
    page = out.size();
    peak_ratio = static_cast<double>(peak) * 1024 / static_cast<double>(page);
    extra_ratio = static_cast<double>(peak - before) * 1024 / static_cast<double>(page);
  }
  // Throughput is counted in page bytes produced, not in payload bytes read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page));
  state.counters["page_MB"] = static_cast<double>(page) / (1 << 20);
  state.counters["peak_rss_per_page"] = peak_ratio;   // everything resident, the input payload included
  state.counters["peak_added_per_page"] = extra_ratio; // what the build itself added
}

void BM_BuildPlayerHtml(benchmark::State& state) {
  run(state, [](const qly::PlayerParams& p) { return qly::build_player_html(p); });
}

// The floor: the same parts (already escaped) appended into one reserved string, nothing checked.
void BM_PlainConcatenation(benchmark::State& state) {
  const std::string_view shell = qly::player_shell_template();
  const std::string runtime(qly::player_runtime_text());
  const std::string head = "<meta name=\"robots\" content=\"index, follow\" />";
  run(state, [&](const qly::PlayerParams& p) {
    // Where the shell is split does not matter for the cost; the two halves merely get copied
    // around the other parts, as in a filled template.
    const size_t cut = shell.size() / 2;
    std::string out;
    // The 4096 leaves room for the short texts, so the page is allocated once and does not grow
    // while it is appended to.
    out.reserve(shell.size() + runtime.size() + p.payloadB64.size() + 4096);
    out.append(shell.substr(0, cut));
    out.append(head).append(runtime).append(p.titlePageJson).append(p.completionStepJson).append(p.checklistJson);
    out.append(p.navSettingsJson).append(p.navPosition).append(p.navBackText).append(p.navNextText);
    out.append(p.fontFamily).append(p.transcriptMd).append(p.payloadB64).append(QLY_PLAYER_ID);
    out.append(shell.substr(cut));
    return out;
  });
}

}  // namespace

BENCHMARK(BM_PlainConcatenation)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildPlayerHtml)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
