// Encode and decode throughput of the project file codec on a ~100 MB captured-page-heavy project,
// beside `gzip -6` and `gzip -d` on the same bytes, and the peak memory of each path measured in a
// fresh process. Run: bench_project_file [--size-mb=N] [google benchmark flags].
#include "core/dispatcher.h"
#include "core/settings.h"
#include "project_file/project_file.h"
#include "project_file/project_file_commands.h"
#include "core/json_text.h"
#include "core/streamed_args.h"
#include "bench_rng.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace qly;

namespace {

// Shifted by 20 below, so 100 means 104,857,600 bytes of JSON.
size_t g_size_mb = 100;
// Working directory for the files the paths share. The parent creates it, and a child started for
// a peak measurement receives it through --dir.
fs::path g_dir;
// The child processes decode files written by the parent, so this has to give the same key in each
// process.
const ProjectFileKey& key() { return settings::project_file_key(); }

// A project as the editor writes it: steps whose captured pages (markup with classes, attributes,
// inline styles and text), style sheets and base64 thumbnails make up nearly all of the text.
std::string make_project(size_t target) {
  // The picks below use the literal sizes of these tables: 10 tags, 20 classes and 21 words.
  // Changing a table means changing its number too.
  static const char* tags[] = {"div", "span", "a", "li", "button", "p", "td", "section", "label", "svg"};
  static const char* classes[] = {"flex", "items-center", "px-4", "py-2", "text-sm", "font-medium", "rounded-md",
                                  "bg-white", "shadow", "grid", "gap-2", "hidden", "md:block", "truncate",
                                  "border", "hover:bg-gray-50", "nav-item", "card", "btn btn-primary", "sr-only"};
  static const char* words[] = {"Dashboard", "Settings", "Invoices", "Customers", "Export", "Filter", "Last 30 days",
                                "Revenue", "Größe", "Überblick", "設定", "Übersicht", "Report", "Save changes",
                                "Cancel", "Team", "Billing", "Search…", "Notifications", "Profile", "€ 1.234,56"};
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Rng r;
  std::string s;
  // The size is checked between steps, and one step adds at most about 1.04 million bytes. The
  // extra 1,048,576 therefore hold the overshoot, and the string does not have to move while it
  // grows.
  s.reserve(target + (1 << 20));
  s += "{\"version\":1,\"name\":\"Quarterly report walkthrough\",\"steps\":[";
  for (int step = 0; s.size() < target; ++step) {
    if (step) s += ',';
    s += "{\"id\":\"step-" + std::to_string(step) + "\",\"url\":\"https://app.example.com/reports/" +
         std::to_string(r.pick(100000)) + "\",\"viewport\":{\"width\":1440,\"height\":900},\"html\":\"";
    size_t page_end = s.size() + 600000 + r.pick(400000);
    // The page is written straight into a JSON string, so the escaping is done by hand: a quote is
    // put out as a backslash and a quote, and a line end as a backslash and an n.
    s += "<!DOCTYPE html><html lang=\\\"en\\\"><head><meta charset=\\\"utf-8\\\"></head><body class=\\\"app\\\">";
    while (s.size() < page_end) {
      const char* tag = tags[r.pick(10)];
      s += "<";
      s += tag;
      s += " class=\\\"";
      for (int k = 0, n = 1 + r.pick(5); k < n; ++k) (s += classes[r.pick(20)]) += ' ';
      s += "\\\" data-id=\\\"" + std::to_string(r.pick(1000000)) + "\\\"";
      if (r.pick(4) == 0) s += " style=\\\"width:" + std::to_string(r.pick(800)) + "px;color:#" + std::to_string(100000 + r.pick(899999)) + "\\\"";
      s += ">";
      for (int k = 0, n = r.pick(4); k < n; ++k) (s += words[r.pick(21)]) += ' ';
      if (r.pick(3) == 0) s += std::to_string(r.pick(100000));
      s += "</";
      s += tag;
      s += ">";
      if (r.pick(6) == 0) s += "\\n";
    }
    s += "</body></html>\",\"thumbnail\":\"data:image/webp;base64,";
    // 20,000 to 39,999 random characters, which compress far less well than the repetitive markup.
    for (int k = 0, n = 20000 + r.pick(20000); k < n; ++k) s += b64[r.pick(64)];
    s += "\",\"tooltip\":{\"text\":\"Click **" + std::string(words[r.pick(21)]) +
         "** to continue\"},\"clickPoint\":{\"x\":" + std::to_string(r.pick(1440)) +
         ",\"y\":" + std::to_string(r.pick(900)) + "}}";
  }
  s += "]}";
  return s;
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The project text and its encoded form, both held in memory for the whole run.
struct Data {
  std::string json;
  std::vector<uint8_t> qly;
};
Data& data() {
  static Data d = [] {
    Data d;
    d.json = make_project(g_size_mb << 20);
    // The temporary stream is destroyed at the end of the statement, which writes out the file.
    // gzip, started further down, depends on finding it complete.
    std::ofstream(g_dir / "project.json", std::ios::binary) << d.json;
    d.qly = encode_project_file(d.json, key());
    std::ofstream(g_dir / "project.qly", std::ios::binary).write(reinterpret_cast<const char*>(d.qly.data()), d.qly.size());
    std::system(("gzip -6 -c '" + (g_dir / "project.json").string() + "' > '" + (g_dir / "project.json.gz").string() + "'").c_str());
    return d;
  }();
  return d;
}

// Rates refer to the JSON size for encoding, decoding and gzip alike, whichever side of the codec
// the text is on, so the figures can be set side by side.
void per_json(benchmark::State& st) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * data().json.size()));
  st.counters["json_MB"] = data().json.size() / 1e6;
}

void BM_Encode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(encode_project_file(data().json, key()));
  per_json(st);
  st.counters["file_MB"] = data().qly.size() / 1e6;
}
void BM_WriteProjectFile(benchmark::State& st) {  // encode, temporary file, fsync, rename
  for (auto _ : st) write_project_file(g_dir / "written.qly", data().json, key());
  per_json(st);
}
void BM_Gzip6(benchmark::State& st) {
  const std::string cmd = "gzip -6 -c '" + (g_dir / "project.json").string() + "' > '" + (g_dir / "bench.gz").string() + "'";
  // Each pass starts a shell and gzip, and their start-up is part of the time. The work is done in
  // those processes, so the benchmark is registered with wall time.
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("gzip failed");
  per_json(st);
  st.counters["gz_MB"] = fs::file_size(g_dir / "bench.gz") / 1e6;
}
void BM_Decode(benchmark::State& st) {
  // The same bytes are decoded in each pass, so this leaves out the file read that
  // BM_LoadProjectFile includes.
  for (auto _ : st) benchmark::DoNotOptimize(decode_project_file(data().qly, key()));
  per_json(st);
}
void BM_LoadProjectFile(benchmark::State& st) {  // read the file, decode it in place (as load_qly_file does)
  for (auto _ : st) benchmark::DoNotOptimize(decode_project_file(read_whole_file(g_dir / "project.qly"), key()));
  per_json(st);
}
void BM_GzipD(benchmark::State& st) {
  // The output is thrown away, so no disk write is added to the decompression.
  const std::string cmd = "gzip -d -c '" + (g_dir / "project.json.gz").string() + "' > /dev/null";
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("gzip failed");
  per_json(st);
}
// What the load commands added after decoding while they answered a JSON string of the text (they
// now answer the text itself), kept as the measure of that step.
void BM_AnswerAsJsonString(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(json_string_literal(data().json));
  per_json(st);
}
// save_qly_file's arguments: the project text arrives as one JSON string inside the argument object.
void BM_ReadSaveArguments(benchmark::State& st) {
  // json_string_literal supplies the quotes itself. Escapes already in the project are escaped
  // again: a backslash and quote in its text become four characters here.
  std::string raw = "{\"path\":\"/home/user/demo.qly\",\"json\":" + json_string_literal(data().json) + "}";
  for (auto _ : st) {
    Args args("save_qly_file", raw);
    StreamedArgs in(args);
    in.string("path");
    // The fields are asked for before read() runs, and text is a reference that is used after
    // read() has gone through the arguments.
    auto& text = in.string("json");
    in.read();
    benchmark::DoNotOptimize(text.data());
  }
  // Counted on the argument text, which is longer than the project itself, so this rate is not on
  // the same basis as those from per_json.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * raw.size()));
  st.counters["arg_MB"] = raw.size() / 1e6;
}
// decode_qly_bytes' argument: the file as a JSON array of numbers, read into a byte buffer.
void BM_ReadByteArrayArgument(benchmark::State& st) {
  std::string raw = "{\"bytes\":[";
  for (size_t i = 0; i < data().qly.size(); ++i) {
    if (i) raw += ',';
    // With its comma a byte takes two to four characters: 7 becomes "7," and 200 becomes "200,".
    // The argument is therefore several times the size of the file.
    raw += std::to_string(data().qly[i]);
  }
  raw += "]}";
  for (auto _ : st) {
    Args args("decode_qly_bytes", raw);
    StreamedArgs in(args);
    auto& bytes = in.bytes("bytes");
    in.read();
    benchmark::DoNotOptimize(bytes.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * raw.size()));
  st.counters["arg_MB"] = raw.size() / 1e6;
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteProjectFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Gzip6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadProjectFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GzipD)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnswerAsJsonString)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadSaveArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadByteArrayArgument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- peak memory, each path in a fresh process ---------------------------------------------------

long vm_hwm_kb() {
  // Reads the process's highest resident size in kB, or gives -1 if the line is missing. The 6
  // skips "VmHWM:".
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Turns a command's answer into a future. The promise can be set once, so a command must answer
// through exactly one of these calls; a rejection arrives as text with an ERR prefix.
struct Probe : Responder {
  std::promise<std::string> p;
  void resolve(std::string t) override { p.set_value(std::move(t)); }
  void resolve_text(std::string t) override { p.set_value(std::move(t)); }  // as the shell: no copy
  void reject(std::string t) override { p.set_value("ERR " + t); }
};
// Blocks until the command has answered. The arguments are moved along, so a caller that moves
// them in keeps no second copy to inflate the measured peak.
std::string invoke(Dispatcher& d, const char* cmd, std::string args) {
  auto probe = std::make_shared<Probe>();
  auto f = probe->p.get_future();
  d.invoke(cmd, std::move(args), probe);
  return f.get();
}

// Sets the peak to what the process holds now, so the peak read afterwards is that of the step alone
// on top of the input it was given.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs one path on its input as a real use would and prints the process's peak RSS.
int peak_child(const std::string& mode) {
  // Declared before the dispatcher that is built on it, so it is also destroyed after it.
  Runtime rt{1, 1};
  Dispatcher d{rt};
  TextStore texts{g_dir};
  register_project_file_commands(d, texts);
  const fs::path json_path = g_dir / "project.json", qly_path = g_dir / "project.qly";
  size_t out = 0;
  if (mode == "encode") {
    std::string text = read_text(json_path);
    // The input is loaded by now, so the peak counts it as present, but not any higher level
    // reached while reading it.
    reset_peak();
    write_project_file(g_dir / "peak.qly", text, key());
  } else if (mode == "decode") {
    auto bytes = read_whole_file(qly_path);
    reset_peak();
    // Just the length is kept. The decoded text is freed at once, yet the recorded peak still
    // includes it.
    out = decode_project_file(bytes, key()).size();
  } else if (mode == "save_qly_file") {
    std::string args = "{\"path\":\"" + (g_dir / "peak.qly").string() + "\",\"json\":" +
                       json_string_literal(read_text(json_path)) + "}";
    reset_peak();
    out = invoke(d, "save_qly_file", std::move(args)).size();
  } else if (mode == "load_qly_file") {
    // The command reads the file itself, so there is no input to prepare beyond the path.
    reset_peak();
    out = invoke(d, "load_qly_file", "{\"path\":\"" + qly_path.string() + "\"}").size();
  } else if (mode == "decode_qly_bytes") {
    std::string args = "{\"bytes\":[";
    {
      auto bytes = read_whole_file(qly_path);
      for (size_t i = 0; i < bytes.size(); ++i) (args += i ? "," : "") += std::to_string(bytes[i]);
    }
    args += "]}";
    reset_peak();
    out = invoke(d, "decode_qly_bytes", std::move(args)).size();
  }
  // report_peaks() scans exactly these two numbers, so nothing else may be printed ahead of them.
  // out stays 0 for encode, which returns no text.
  std::printf("%ld %zu\n", vm_hwm_kb(), out);
  return 0;
}

void report_peaks(const std::string& self) {
  const double json_mb = data().json.size() / 1e6;
  std::printf("\nPeak RSS per path, each in a fresh process, its input already in memory (JSON text %.1f MB; goal < 3 x):\n", json_mb);
  // These names must match the strings that peak_child() compares with.
  for (const char* mode : {"encode", "decode", "save_qly_file", "load_qly_file", "decode_qly_bytes"}) {
    // Peak memory belongs to a process, so each path runs in a new one, unaffected by the data and
    // the benchmarks in this one. --dir points it to the files already written.
    std::string cmd = "'" + self + "' --peak=" + mode + " --dir='" + g_dir.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    long kb = -1;
    size_t out = 0;
    // Both numbers are required, so a child that died before printing shows up as failed.
    if (p && std::fscanf(p, "%ld %zu", &kb, &out) == 2) {
      // The kernel reports units of 1024 bytes: 300,000 kB is 307.2 MB, or 2.93 x a JSON text of
      // 104.9 MB.
      std::printf("  %-18s %8.1f MB  %.2f x\n", mode, kb * 1024.0 / 1e6, kb * 1024.0 / data().json.size());
    } else {
      std::printf("  %-18s failed\n", mode);
    }
    if (p) pclose(p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string peak;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--size-mb=", 0) == 0) g_size_mb = std::stoul(a.substr(10));
    else if (a.rfind("--peak=", 0) == 0) peak = a.substr(7);
    else if (a.rfind("--dir=", 0) == 0) g_dir = a.substr(6);
    else rest.push_back(argv[i]);
  }
  // A child leaves here before data() is called, so it does not generate the project and its
  // memory holds just what its path needs.
  if (!peak.empty()) return peak_child(peak);

  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/qly-bench-pf-XXXXXX";
  g_dir = mkdtemp(tmpl);
  int rc = 0;
  {
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    // Generates the project and its files now, so that the first benchmark does not include it in
    // its time.
    data();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The link is resolved in this process. Inside the popen command /proc/self/exe would name the
    // program that opens it, not this one.
    report_peaks(fs::read_symlink("/proc/self/exe").string());
  }
  // pclose has waited for each child by now, so none is still using the directory.
  fs::remove_all(g_dir);
  return rc;
}
