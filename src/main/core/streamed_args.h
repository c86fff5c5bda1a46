// Reads chosen top-level arguments of a call straight from its JSON text, without a JSON tree: a
// project text of a hundred megabytes is moved out of the parser once, and a byte array of tens of
// millions of numbers lands directly in a byte buffer. Rejections read exactly as Args' own.
#pragma once

#include "core/command.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qly {

class StreamedArgs {
 public:
  explicit StreamedArgs(const Args& args) : args_(args) {}

  // Declare the wanted keys in the order in which they are checked; the references stay valid for
  // the life of this object and hold the values after read().
  std::string& string(const char* key);
  std::vector<std::uint8_t>& bytes(const char* key);
  // An array of strings, read as the one text they make joined in order.
  std::string& joined(const char* key);

  // Parses once. Throws ArgError for the first declared key that is missing, null or unreadable.
  void read();

  struct Slot {
    enum Kind { String, Bytes, Joined } kind;
    const char* key;
    enum State { Absent, Present, Bad } state = Absent;
    std::string reason;
    std::string text;
    std::vector<std::uint8_t> data;
  };

 private:
  void read_with_sax();
  void clear_slots();
  const Args& args_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace qly
