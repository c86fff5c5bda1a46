/*
 * Packs the page and, when it has visible text, the transcript into a zip held in memory, and
 * returns the archive's bytes. An in-memory libzip source receives the archive; an extra reference
 * keeps that source readable after the close frees the archive handle. Entries only borrow their
 * strings, and libzip reads them during the close, so nothing may be released before then. Each
 * failure is thrown as a CommandError, with the owning pointers cleaning up.
 */
#include "demo_zip.h"

#include "common/utf8.h"
#include "core/command.h"

#include <zip.h>

#include <memory>

namespace qly::demo_service {

namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Throws while the archive is still open, because the error text is read from its handle.
[[noreturn]] void fail(const char* lead, zip_t* z) { throw CommandError(std::string(lead) + zip_strerror(z)); }

void add_entry(zip_t* z, const char* name, const std::string& bytes, DosTime when, const char* start_lead,
               const char* write_lead) {
  // The source borrows the bytes; they outlive the archive, which reads them when it is closed.
  zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
  if (!src) fail(write_lead, z);
  zip_int64_t idx = zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8);
  // A successful add hands the source to the archive; after a failed one it still belongs to this
  // function and has to be freed here.
  if (idx < 0) {
    zip_source_free(src);
    fail(start_lead, z);
  }
  auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 6) < 0) fail(start_lead, z);
  if (zip_file_set_dostime(z, i, when.time, when.date, 0) < 0) fail(start_lead, z);
}

}  // namespace

bool has_visible_text(std::string_view s) {
  return !trim_unicode_white_space(s).empty();
}

// Hour, minute and halved second are packed into one word, and years since 1980, month and day
// into the other. For 2024-03-15 13:45:30 the time is 13<<11 | 45<<5 | 15 = 28079 and the date
// 44<<9 | 3<<5 | 15 = 22639. The year has seven bits, hence the end at 2107.
DosTime dos_time_utc(std::time_t t) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107) return DosTime{0, (1 << 5) | 1};
  DosTime d;
  d.time = static_cast<unsigned short>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  d.date = static_cast<unsigned short>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return d;
}

std::string build_demo_zip(std::string page, const std::optional<std::string>& transcript) {
  return build_demo_zip(std::move(page), transcript, std::time(nullptr));
}

std::string build_demo_zip(std::string page, const std::optional<std::string>& transcript, std::time_t now) {
  const DosTime when = dos_time_utc(now);
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!buffer) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw CommandError("Could not start zip entry: " + why);
  }
  std::unique_ptr<zip_t, ArchiveCloser> z(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err));
  if (!z) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw CommandError("Could not start zip entry: " + why);
  }
  zip_error_fini(&err);
  zip_source_keep(buffer.get());  // the archive's bytes stay readable after it is closed

  add_entry(z.get(), "index.html", page, when, "Could not start zip entry: ", "Could not write demo content: ");
  if (transcript && has_visible_text(*transcript))
    add_entry(z.get(), "llms.txt", *transcript, when, "Could not start sidecar entry: ", "Could not write sidecar: ");

  // A failed close leaves the archive open, so its error can be read and the deleter discards it.
  // A successful close has already freed the handle, so it must be released without being
  // discarded again.
  if (zip_close(z.get()) < 0) fail("Could not finalize zip: ", z.get());
  (void)z.release();
  std::string().swap(page);

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) < 0 || zip_source_open(buffer.get()) < 0)
    throw CommandError(std::string("Could not finalize zip: ") + zip_error_strerror(zip_source_error(buffer.get())));
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    throw CommandError(std::string("Could not finalize zip: ") + zip_error_strerror(zip_source_error(buffer.get())));
  return bytes;
}

}  // namespace qly::demo_service
