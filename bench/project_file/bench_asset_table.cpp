// Throughput of the native asset table's de-duplication on ~100 MB of generated captured steps: page
// markup with style blocks, data URI images and fonts, inline SVG icons and an escaped srcdoc frame,
// style sheet bundles that grow by a sheet now and then, and whole pages repeated.
// Run: bench_asset_table [--size-mb=N] [google benchmark flags].
#include "project_file/asset_table.h"
#include "bench_rng.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qly;

namespace {

// Has to be set before the first call of steps(), which builds its data from it once.
std::size_t g_size_mb = 100;

std::string base64_run(Rng& r, std::size_t n) {
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, 'A');
  for (auto& c : s) c = b64[r.pick(64)];
  return s;
}

// Adds whole rules until the size is reached, so the result may run past n by part of a rule but
// does not end inside one.
std::string css_rules(Rng& r, std::size_t n) {
  static const char* props[] = {"color:#334155;", "margin:0 4px;", "display:flex;", "padding:8px 12px;",
                                "font-weight:600;", "border-radius:6px;", "line-height:1.4;"};
  std::string s;
  while (s.size() < n) {
    s += ".c" + std::to_string(r.pick(5000)) + "{";
    for (int k = 0; k < 4; ++k) s += props[r.pick(7)];
    s += "}\n";
  }
  return s;
}

// Fills pools of images, fonts, icons, style bodies and sheets first, then draws the pages from
// them. The same long texts thus turn up in many steps, which gives the de-duplication something
// to find.
std::vector<StepTexts> make_steps(std::size_t target) {
  Rng r;
  std::vector<std::string> images, fonts, icons, bodies, sheets;
  for (int i = 0; i < 40; ++i) images.push_back("data:image/png;base64," + base64_run(r, 2000 + r.pick(30000)));
  for (int i = 0; i < 6; ++i) fonts.push_back("data:font/woff2;base64," + base64_run(r, 40000 + r.pick(40000)));
  // The index in the class name keeps the icons distinct even when two paths come out equally
  // long.
  for (int i = 0; i < 60; ++i)
    icons.push_back("<svg viewBox=\"0 0 24 24\" class=\"i" + std::to_string(i) + "\"><path d=\"" +
                    std::string(200 + r.pick(1500), 'M') + "\"/></svg>");
  // Each style body embeds a font from the pool, so one repeated text sits inside another.
  for (int i = 0; i < 12; ++i)
    bodies.push_back(css_rules(r, 1000 + r.pick(20000)) + "@font-face{src:url(" + fonts[r.pick(6)] + ")}");
  for (int i = 0; i < 40; ++i) sheets.push_back(css_rules(r, 5000 + r.pick(40000)));

  std::vector<StepTexts> steps;
  std::size_t total = 0, nsheets = 8;
  while (total < target) {
    StepTexts s;
    // About one step in five repeats the page before it in full, like several clicks on an
    // unchanged page. The first step has no predecessor and is always built.
    if (!steps.empty() && r.pick(5) == 0) {
      s.html = steps.back().html;
    } else {
      std::string h = "<html><head><style>" + bodies[r.pick(12)] + "</style><style media=\"print\">" +
                      bodies[r.pick(12)] + "</style></head><body>";
      while (h.size() < 350000) {
        h += "<div class=\"row r" + std::to_string(r.pick(100)) + "\"><span>Item " + std::to_string(r.pick(100000)) +
             " — déjà vu 設定</span>";
        // On average an icon comes with one row in 4, an image with one in 20 and a framed
        // document with one in 200.
        if (r.pick(4) == 0) h += icons[r.pick(60)];
        if (r.pick(20) == 0) h += "<img src=\"" + images[r.pick(40)] + "\">";
        // The frame holds the same style bodies as the page head, but between escaped tags, so
        // they appear in a second surrounding.
        if (r.pick(200) == 0) h += "<iframe srcdoc=\"&lt;style&gt;" + bodies[r.pick(12)] + "&lt;/style&gt;\"></iframe>";
        h += "</div>\n";
      }
      s.html = h + "</body></html>";
    }
    // Starts with 8 sheets and adds one in about every tenth step, up to the 40 in the pool. An
    // older bundle is thus a prefix of a newer one.
    if (r.pick(10) == 0 && nsheets < sheets.size()) ++nsheets;
    std::string css;
    for (std::size_t k = 0; k < nsheets; ++k) {
      // The marker goes between sheets and not before the first, so 8 sheets carry 7 of them.
      if (k) css += "/*@@quillory-sheet@@*/";
      css += sheets[k];
    }
    s.css = css;
    // Markup and styles both count towards the target, and the step that crosses it is kept, so
    // the total is a little above it.
    total += s.html->size() + s.css->size();
    steps.push_back(std::move(s));
  }
  return steps;
}

const std::vector<StepTexts>& steps() {
  static const std::vector<StepTexts> s = make_steps(g_size_mb * 1000 * 1000);
  return s;
}

std::size_t bytes_of(const std::vector<StepTexts>& v) {
  std::size_t n = 0;
  for (const auto& s : v) n += (s.html ? s.html->size() : 0) + (s.css ? s.css->size() : 0);
  return n;
}

void BM_DedupeStepTexts(benchmark::State& st) {
  const auto& in = steps();
  std::size_t entries = 0, out = 0;
  for (auto _ : st) {
    // Copying about 100 MB would weigh on the figure, so the clock stands still for it. The copy
    // is needed because the call consumes its steps and the shared input serves each pass.
    st.PauseTiming();
    std::vector<StepTexts> copy = in;  // the call takes its steps by value, as the writer hands them over
    st.ResumeTiming();
    DedupResult r = dedupe_step_texts(std::move(copy));
    entries = r.assets.size();
    // The output is what remains in the steps plus the text of the assets; the keys are left out
    // of the sum.
    out = bytes_of(r.steps);
    for (const auto& a : r.assets) out += a.second.size();
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes_of(in)));
  st.counters["steps"] = static_cast<double>(in.size());
  st.counters["in_MB"] = bytes_of(in) / 1e6;
  st.counters["out_MB"] = out / 1e6;
  st.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_DedupeStepTexts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // 10 is the length of "--size-mb=". The option is taken out here, and the program name and all
    // other arguments go on to the benchmark library.
    if (std::strncmp(argv[i], "--size-mb=", 10) == 0) g_size_mb = std::strtoul(argv[i] + 10, nullptr, 10);
    else rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
