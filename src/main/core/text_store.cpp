#include "core/text_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace qly {

namespace {

std::size_t count_utf16(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  return n;
}

std::string ref_of(std::uint64_t id) {
  char buf[24] = {'t'};
  auto r = std::to_chars(buf + 1, buf + sizeof buf, id, 16);
  return std::string(buf, r.ptr);
}

bool id_of(std::string_view ref, std::uint64_t& id) {
  if (ref.size() < 2 || ref[0] != 't') return false;
  auto r = std::from_chars(ref.data() + 1, ref.data() + ref.size(), id, 16);
  return r.ec == std::errc() && r.ptr == ref.data() + ref.size();
}

bool write_all(int fd, const char* p, std::size_t n, std::uint64_t at) {
  while (n) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, std::size_t n, std::uint64_t at) {
  while (n) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

}  // namespace

TextStore::TextStore(std::filesystem::path spill_dir, std::size_t budget)
    : spill_dir_(std::move(spill_dir)), budget_(budget) {}

TextStore::~TextStore() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

bool TextStore::open_spill_locked() {
  if (spill_fd_ >= 0) return true;
  std::string tmpl = (spill_dir_ / "texts-XXXXXX").string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  ::unlink(tmpl.c_str());
  spill_fd_ = fd;
  spill_end_ = 0;
  return true;
}

bool TextStore::spill_locked(Entry& e) {
  if (!open_spill_locked()) return false;
  if (!write_all(spill_fd_, e.text.data(), e.size, spill_end_)) return false;
  e.offset = spill_end_;
  e.spilled = true;
  spill_end_ += e.size;
  memory_bytes_ -= e.size;
  std::string().swap(e.text);
  return true;
}

std::string TextStore::put(std::string text) {
  if (text.size() < kTextRefMin) return "";
  const std::size_t utf16 = count_utf16(text);
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_id_++;
  Entry& e = entries_[id];
  e.size = text.size();
  e.utf16 = utf16;
  e.text = std::move(text);
  memory_bytes_ += e.size;
  in_memory_.push_back(id);
  while (memory_bytes_ > budget_ && !in_memory_.empty()) {
    const std::uint64_t old = in_memory_.front();
    in_memory_.pop_front();
    auto it = entries_.find(old);
    if (spill_locked(it->second)) continue;
    // Neither memory nor the disk has room: that text is not kept, and the page sends it itself.
    memory_bytes_ -= it->second.size;
    entries_.erase(it);
  }
  return entries_.count(id) ? ref_of(id) : "";
}

bool TextStore::append(std::string_view ref, std::string& out) const {
  std::uint64_t id;
  if (!id_of(ref, id)) return false;
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  if (!e.spilled) {
    out += e.text;
    return true;
  }
  const std::size_t base = out.size();
  out.resize(base + e.size);
  if (read_all(spill_fd_, out.data() + base, e.size, e.offset)) return true;
  out.resize(base);
  return false;
}

std::size_t TextStore::utf16_length(std::string_view ref) const {
  std::uint64_t id;
  if (!id_of(ref, id)) return 0;
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  return it == entries_.end() ? 0 : it->second.utf16;
}

void TextStore::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  in_memory_.clear();
  memory_bytes_ = 0;
  if (spill_fd_ >= 0 && ::ftruncate(spill_fd_, 0) == 0) spill_end_ = 0;
}

std::size_t TextStore::memory_bytes() const {
  std::lock_guard lock(mu_);
  return memory_bytes_;
}

}  // namespace qly

#include <nlohmann/json.hpp>

namespace qly {

void attach_text_refs(nlohmann::json& step, TextStore& store) {
  if (!step.is_object()) return;
  // Only this side names its texts: a sender's own member could point the editor at another text.
  step.erase("qlyTextRefs");
  nlohmann::json refs = nlohmann::json::object();
  for (const char* key : {"html", "css"}) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_string() || it->get_ref<const std::string&>().size() < kTextRefMin) continue;
    std::string ref = store.put(it->get<std::string>());
    if (!ref.empty()) refs[key] = std::move(ref);
  }
  if (!refs.empty()) step["qlyTextRefs"] = std::move(refs);
}

}  // namespace qly
