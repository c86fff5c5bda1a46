/*
 * Checks the project file codec from both ends: which bytes a save produces, and which exact
 * message each unreadable file gives. Damaged files are made by altering an encoded one, while
 * hostile or odd texts are compressed by hand and then sealed with the right key, so that
 * decryption succeeds and the later checks have to answer. Oversized streams are decoded in a
 * child process, which reports its memory growth along with the message. The last tests go through
 * the file system, covering replacement, links and the wording of errors.
 */
#include "core/command.h"
#include "project_file/project_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

using namespace qly;
using namespace qly::test;

namespace {

const char* const kNotAProject = "That doesn't look like a Quillory project file.";
const char* const kCannotOpen =
    "Could not open this project file. It may be corrupted, or not a genuine Quillory project.";

// Files are sealed with this key throughout; test_key(2) serves as the wrong one.
const ProjectFileKey kKey = test_key(1);

// Turns every expected outcome into text, "(decoded)" for success, so tables can compare one
// string. Exceptions other than CommandError pass through and fail the test.
std::string decode_message(const Bytes& file, const ProjectFileKey& key = kKey, size_t limit = kMaxProjectTextBytes) {
  try {
    decode_project_file(file, key, limit);
    return "(decoded)";
  } catch (const CommandError& e) {
    return e.what();
  }
}

// The offsets follow the layout: magic in bytes 0 to 3, version in 4, nonce in 5 to 16, ciphertext
// from 17, and a tag in the last 16 bytes. The cases pin the order of checks: length and magic
// first, then version, then decryption.
TEST(ProjectFileCodec, DamagedFilesFailWithTheFirstCheckThatFails) {
  const Bytes good = encode_project_file(project_like_text(4000), kKey);
  const size_t n = good.size();
  // Keeps the fixed offsets in range and puts n / 2 well inside the ciphertext, clear of the tag.
  ASSERT_GT(n, 200u);
  auto flipped = [&](size_t at) {
    Bytes b = good;
    // Flipping the lowest bit is the smallest possible damage. At offset 4 it turns version 1 into
    // 0.
    b[at] ^= 0x01;
    return b;
  };
  auto cut = [&](size_t len) { return Bytes(good.begin(), good.begin() + len); };
  auto with_version = [&](Bytes b, uint8_t v) {
    b[4] = v;
    return b;
  };
  // 17 bytes is the shortest length at which the version is reported; one byte less and the file
  // is not taken for a project.
  Bytes v2_short = with_version(cut(17), 2);
  // Damaged as well as foreign: the version has to be named before decryption gets a chance to
  // fail.
  Bytes v2_garbage = with_version(flipped(40), 2);

  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"empty", {}, kNotAProject},
      {"16 bytes", cut(16), kNotAProject},
      {"16 bytes of version 2", with_version(cut(16), 2), kNotAProject},
      {"17 bytes", cut(17), kCannotOpen},
      {"header and a short tag", cut(32), kCannotOpen},
      {"last byte missing", cut(n - 1), kCannotOpen},
      {"magic byte 0", flipped(0), kNotAProject},
      {"magic byte 3", flipped(3), kNotAProject},
      {"version 0", flipped(4), "This project file was saved by an incompatible version of Quillory (format v0)."},
      {"version 2, 17 bytes", v2_short, "This project file was saved by an incompatible version of Quillory (format v2)."},
      {"version 2, damaged", v2_garbage, "This project file was saved by an incompatible version of Quillory (format v2)."},
      {"version 255", with_version(good, 255), "This project file was saved by an incompatible version of Quillory (format v255)."},
      {"nonce first byte", flipped(5), kCannotOpen},
      {"nonce last byte", flipped(16), kCannotOpen},
      {"ciphertext first byte", flipped(17), kCannotOpen},
      {"ciphertext middle", flipped(n / 2), kCannotOpen},
      {"tag first byte", flipped(n - 16), kCannotOpen},
      {"tag last byte", flipped(n - 1), kCannotOpen},
      {"bytes appended", [&] { Bytes b = good; b.push_back(0); return b; }(), kCannotOpen},
      {"plain text", to_bytes("{\"steps\":[]} is not a project file at all"), kNotAProject},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_message(c.file), c.message) << c.what;

  // A wrong key gives the same message as damage.
  EXPECT_EQ(decode_message(good, test_key(2)), kCannotOpen) << "another key";
  EXPECT_EQ(decode_message(good), "(decoded)");
}

TEST(ProjectFileCodec, StreamsThatDoNotInflateToTextAreRefused) {
  const std::string lead = "Could not decompress project data: ";
  Bytes member = gzip("{\"steps\":[1,2,3]}");
  // Counts back from the end, where gzip keeps its trailer: four bytes of CRC-32, then four of
  // length, lowest byte first. So 8 hits the checksum and 4 the length.
  auto patched = [&](size_t from_end, uint8_t x) {
    Bytes b = member;
    b[b.size() - from_end] ^= x;
    return b;
  };
  // The texts with bad UTF-8 begin with "{", so they cannot be refused for their first character.
  // The surrogate bytes would spell U+D800, the last row U+110000, and 0xe2 0x82 opens a
  // three-byte character whose last byte never comes.
  struct Case {
    const char* what;
    Bytes stream;
    std::string message;
  } cases[] = {
      {"no stream at all", {}, lead + "unexpected end of file"},
      {"not gzip", to_bytes("{\"steps\":[]}"), lead + "incorrect header check"},
      {"truncated member", Bytes(member.begin(), member.end() - 5), lead + "unexpected end of file"},
      {"wrong checksum", patched(8, 0x40), lead + "incorrect data check"},
      {"wrong length", patched(4, 0x01), lead + "incorrect length check"},
      {"bad byte", gzip("{ab\xff"), lead + "stream did not contain valid UTF-8"},
      {"surrogate", gzip("{a\xed\xa0\x80"), lead + "stream did not contain valid UTF-8"},
      {"overlong slash", gzip("{\xc0\xaf"), lead + "stream did not contain valid UTF-8"},
      {"cut in a character", gzip("{price \xe2\x82"), lead + "stream did not contain valid UTF-8"},
      {"above U+10FFFF", gzip("{\xf4\x90\x80\x80"), lead + "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_message(seal(c.stream, kKey)), c.message) << c.what;
}

TEST(ProjectFileCodec, InflationStopsAtTheLimit) {
  const size_t limit = 1 << 20;
  // One brace and 1048575 letters make exactly the limit, which must still be accepted.
  const std::string exact = "{" + std::string(limit - 1, 'a');
  // Blanks may precede the opening brace, so it is the size and not the first character that gets
  // this text refused.
  Bytes bomb = gzip(std::string(8 * limit, ' '));
  Bytes lying = bomb;  // its trailer claims a small text
  // The trailer now claims 100 bytes for a text of 8 MiB. The same refusal as for the honest
  // stream shows that the output is counted and the claim not believed.
  lying[lying.size() - 4] = 100;
  lying[lying.size() - 3] = lying[lying.size() - 2] = lying[lying.size() - 1] = 0;
  const std::string refused = "Could not decompress project data: decompressed data is larger than the limit of " +
                              std::to_string(limit) + " bytes";
  EXPECT_EQ(decode_message(seal(bomb, kKey), kKey, limit), refused);
  EXPECT_EQ(decode_message(seal(lying, kKey), kKey, limit), refused);
  EXPECT_EQ(decode_project_file(seal(gzip(exact), kKey), kKey, limit), exact);
}

// One gzip member of `total` bytes of `fill`, built from one full-flushed deflate block repeated, so
// that even a text of gigabytes costs only a moment and a few megabytes to make.
Bytes repeated_member(uint64_t total, char fill) {
  // `total` must be at least this one MiB, because the first block is written whatever `blocks`
  // comes to.
  const size_t block = 1 << 20;
  const std::string chunk(block, fill);
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer.
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // One deflate call per piece: the output buffer is sized for the worst case plus room for the
  // flush marker, then cut to what was written.
  auto run = [&](const std::string& in, int flush) {
    Bytes out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, flush);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  Bytes out = run(chunk, Z_FULL_FLUSH);          // gzip header and the first block
  const Bytes again = run(chunk, Z_FULL_FLUSH);  // refers to nothing before it: can be repeated
  // The remainder, possibly empty, closes the deflate stream. A total of 2 GiB + 12345 gives 2048
  // blocks and a tail of 12345 bytes.
  Bytes last = run(std::string(total % block, fill), Z_FINISH);
  deflateEnd(&zs);
  last.resize(last.size() - 8);  // zlib's trailer counts only what it saw
  const uint64_t blocks = total / block;
  // Starts at 1 because `out` already holds the first block.
  for (uint64_t i = 1; i < blocks; ++i) out.insert(out.end(), again.begin(), again.end());
  out.insert(out.end(), last.begin(), last.end());
  // The checksum of the whole text is combined from that of a single block, so the gigabytes are
  // never laid out in memory.
  uLong crc_block = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), block), crc = crc32(0, nullptr, 0);
  for (uint64_t i = 0; i < blocks; ++i) crc = crc32_combine(crc, crc_block, block);
  crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), total % block), total % block);
  // Writes the new trailer, both values lowest byte first. Only the low 32 bits of `total` go in,
  // as gzip stores the length modulo 2^32.
  for (uint64_t v : {uint64_t(crc), total})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

long peak_rss_kb() {
  std::ifstream f("/proc/self/status");
  // VmHWM is the peak resident size in kB. The number is parsed after the six characters of the
  // label; stol skips the blanks before it and stops at the unit.
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Decodes in a fresh child process whose peak is reset once the file is in memory: the message, and
// how far the decode raised the peak.
std::pair<std::string, long> decode_in_child(const Bytes& file) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", -1};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Writing 5 here makes Linux reset the peak to the current size, so memory inherited from the
    // parent does not hide the growth. The temporary stream closes at once, before the peak is
    // read.
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = peak_rss_kb();
    std::string message = decode_message(file);
    // The decode has finished by now, so the peak includes it. The report reads like "1234
    // message".
    std::string report = std::to_string(peak_rss_kb() - before) + " " + message;
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  // Reads until end of file, which comes when the child exits, since the parent has closed its own
  // write end.
  for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(r));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  // The number holds no space, so the first one ends it and the message keeps its own. A child
  // that died early leaves no report and thus no space.
  auto space = report.find(' ');
  if (space == std::string::npos) return {"child failed", -1};
  return {report.substr(space + 1), std::stol(report.substr(0, space))};
}

TEST(ProjectFileCodec, CraftedBombsAreRefusedWithoutGrowing) {
  const std::string lead = "Could not decompress project data: ";
  const std::string control = lead + "stream contained a control character, which a project's JSON text never holds";
  // The NUL comes after 3 MiB of valid text, so checking only the start of the stream would miss
  // it.
  std::string nul_late = "{\"a\":\"" + std::string(3 << 20, 'x') + '\0' + "\"}";
  const std::string too_large = lead + "decompressed data is larger than the limit of " +
                                std::to_string(kMaxProjectTextBytes) + " bytes";
  // Each kind of text meets a different check: NULs are refused as control characters, blanks run
  // on until the size limit, and letters fail at once because the first character that is not
  // blank must be a brace.
  struct Case {
    const char* what;
    Bytes stream;
    std::string message;
  } cases[] = {
      {"256 MiB of NUL", repeated_member(uint64_t{256} << 20, '\0'), control},
      {"2 GiB and more of NUL", repeated_member((uint64_t{2} << 30) + 12345, '\0'), control},
      {"more than 2 GiB of blanks", repeated_member((uint64_t{2} << 30) + 1, ' '), too_large},
      {"1.9 GiB of blanks in a 2 MB file", repeated_member(uint64_t{1945} << 20, ' '), too_large},
      {"256 MiB of letters", repeated_member(uint64_t{256} << 20, 'x'), kNotAProject},
      {"1 GiB of letters", repeated_member(uint64_t{1} << 30, 'x'), kNotAProject},
      {"a small array", gzip("[1,2,3]"), kNotAProject},
      {"blanks, then a bracket", gzip(" \r\n\t[" + std::string(1 << 20, ' ') + "]"), kNotAProject},
      {"one NUL after 3 MiB", gzip(nul_late), control},
      {"an escape byte", gzip("{\"a\":\"\x1b[0m\"}"), control},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = seal(c.stream, kKey);
    auto [message, grown_kb] = decode_in_child(file);
    EXPECT_EQ(message, c.message);
    // The file is at most a few megabytes; the decode may add little more than that.
    EXPECT_GE(grown_kb, 0);
    // 32 MiB is an eighth of the smallest inflated bomb, so a decoder that held the whole text
    // would fail here.
    EXPECT_LT(grown_kb, 32 * 1024) << "the decode held " << grown_kb << " KiB for a file of " << file.size() << " bytes";
  }
  // The same text is never written: a save refuses it while the work is still in the editor.
  try {
    // The explicit length of 9 is needed: without it the string would end at the NUL, after six
    // characters.
    encode_project_file(std::string("{\"a\":\"\0\"}", 9), kKey);
    ADD_FAILURE() << "a text with a NUL was saved";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not compress project data: the text contains a control character, which a project's JSON text never holds");
  }
}

// A save refuses a text too large to open again, while the work is still in the editor.
TEST(ProjectFileCodec, SavesRefuseTextsTooLargeToOpen) {
  const std::string lead = "Could not compress project data: ";
  // Larger than the limit: untouched pages of an anonymous mapping, never read since the size comes first.
  const size_t huge = kMaxProjectTextBytes + 1;
  void* map = ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  struct Case {
    const char* what;
    // A view passes the mapping without copying it. Its pages would read as NULs, so a scan made
    // before the size check would give the control character message instead.
    std::string_view text;
    std::string message;
  } cases[] = {
      {"larger than an open takes", {static_cast<const char*>(map), huge},
       lead + "the text is larger than the limit of " + std::to_string(kMaxProjectTextBytes) +
           " bytes that a project can be opened with"},
  };
  for (const auto& c : cases) {
    try {
      encode_project_file(c.text, kKey);
      ADD_FAILURE() << c.what << ": saved";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  ::munmap(map, huge);
}

TEST(ProjectFileCodec, TextsComeBackByteForByte) {
  // The codec does not parse JSON: empty, blank and malformed texts come back unchanged. Tab, line
  // feed, return and 0x7f are not among the refused control characters.
  const std::string texts[] = {
      "",
      "{}",
      "{Grüße, 日本語, emoji 🎬, tab \t, line feed \n, return \r and \x7f",
      "{not JSON at all",
      " \r\n\t{}",
      " \n ",
      project_like_text(5 << 20),
  };
  for (const auto& text : texts) {
    Bytes file = encode_project_file(text, kKey);
    EXPECT_EQ(decode_project_file(file, kKey), text) << text.size();
  }
  // Streams from another gzip writer: a file name and comment in the header, bytes after the member.
  const std::string text = project_like_text(300000);
  // The name and comment are optional header fields that the reader has to skip to find the data.
  Bytes named = gzip(text, "project.json", "written elsewhere");
  named.insert(named.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(decode_project_file(seal(named, kKey), kKey), text);
}

TEST(ProjectFileCodec, LayoutIsExact) {
  const std::string text = project_like_text(100000);
  Bytes file = encode_project_file(text, kKey);
  // 33 bytes surround the stream: 4 of magic, 1 of version, 12 of nonce and 16 of tag.
  ASSERT_GE(file.size(), 33u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{'Q', 'L', 'Y', 'P', 1}));

  Bytes stream = unseal(file, kKey);
  EXPECT_EQ(file.size(), 33 + stream.size());
  // A gzip header takes 10 bytes and the trailer 8, so anything beyond 18 is compressed data.
  ASSERT_GT(stream.size(), 18u);
  // The four zeros after the flags byte are the time stamp; left at zero, they keep the compressed
  // stream free of the moment of saving.
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 10), (Bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff}));
  auto le32 = [&](size_t at) {
    // Each byte is widened before the shift; as a plain int, a high byte moved by 24 could
    // overflow.
    return uint32_t(stream[at]) | uint32_t(stream[at + 1]) << 8 | uint32_t(stream[at + 2]) << 16 |
           uint32_t(stream[at + 3]) << 24;
  };
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  EXPECT_EQ(le32(stream.size() - 8), crc);
  EXPECT_EQ(le32(stream.size() - 4), text.size());

  // Same text twice: same length, same header, a fresh nonce and so different bytes from offset 5 on.
  Bytes again = encode_project_file(text, kKey);
  ASSERT_EQ(again.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 5, again.begin()));
  // Compares the 12 nonce bytes alone, so a repeated nonce is reported as such and not just as
  // equal ciphertext.
  EXPECT_FALSE(std::equal(file.begin() + 5, file.begin() + 17, again.begin() + 5)) << "nonce repeated";
  EXPECT_FALSE(std::equal(file.begin() + 17, file.end(), again.begin() + 17));
  EXPECT_EQ(decode_project_file(again, kKey), text);
}

TEST(ProjectFileCodec, WritesReplaceTheFileWholeOrNotAtAll) {
  TempDir dir;
  const auto path = dir / "demo.qly";
  write_project_file(path, "{first}", kKey);
  ::chmod(path.c_str(), 0640);
  write_project_file(path, "{second}", kKey);
  EXPECT_EQ(decode_project_file(read_bytes(path), kKey), "{second}");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640)) << "a replaced file keeps its permissions";

  // Saving through a link updates the file it points at and keeps the link.
  const auto link = dir / "link.qly";
  std::filesystem::create_symlink(path, link);
  write_project_file(link, "{through the link}", kKey);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(decode_project_file(read_bytes(path), kKey), "{through the link}");

  // A failing random source stops the save before anything is written.
  const Bytes before = read_bytes(path);
  // The last argument replaces the random source; returning false reports a failure.
  EXPECT_THROW(write_project_file(path, "never", kKey, [](uint8_t*, size_t) { return false; }), RandomSourceError);
  EXPECT_EQ(read_bytes(path), before);

  std::filesystem::create_directory(dir / "sub");
  struct Case {
    const char* what;
    std::filesystem::path target;
    std::string message;
  } cases[] = {
      {"missing folder", dir / "no/such/folder.qly", "Could not write file: No such file or directory"},
      {"a folder", dir / "sub", "Could not write file: Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      write_project_file(c.target, "x", kKey);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
    }
  }
  // The three entries are demo.qly, link.qly and sub. Since the failed saves ran in this folder
  // too, a temporary of theirs would show up as a fourth.
  EXPECT_EQ(dir.entries(), 3u) << "no temporary file is left behind";
}

TEST(ProjectFileCodec, ReadingNamesTheCause) {
  TempDir dir;
  for (auto [target, message] : {std::pair{dir / "absent.qly", "Could not read file: No such file or directory"},
                                 std::pair{dir.path, "Could not read file: Is a directory"}}) {
    try {
      read_whole_file(target);
      ADD_FAILURE() << target;
    } catch (const CommandError& e) {
      // Wrapping one side in a string compares the characters; two plain char pointers would be
      // compared by address.
      EXPECT_EQ(e.what(), std::string(message));
    }
  }
}

}  // namespace
