// A fixed xorshift stream: every run of a benchmark generates the same demo.
#pragma once

#include <cstddef>
#include <cstdint>

struct Rng {
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t pick(std::size_t n) { return next() % n; }
};
