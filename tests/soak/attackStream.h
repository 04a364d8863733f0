// The stream of failed logons the stream soak feeds both to the running
// plug-in and to the tracker alone: a pure function of the record index, so
// two processes build the same stream without sharing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace soak {

struct StreamFailure {
  std::string ip;
  std::string user;
  uint32_t time;  // event time, seconds since 1970
};

// `records` failures from `sources` addresses over about 1,000 s of event
// time, in time order. A hundredth of the sources are attackers that take a
// quarter of the records (each fails every 4 s of event time, so it alerts,
// stays quiet for a minute, and alerts again); the other sources fail now
// and then: each is seen once in a first pass, then at random, so some of
// them reach the threshold by chance and most are dropped from the table
// again.
class AttackStream {
 public:
  static constexpr uint32_t kFirstTime = 1700000000;
  static constexpr size_t kSeconds = 1000;

  AttackStream(size_t records, size_t sources)
      : records(records),
        attackers(sources / 100 > 0 ? sources / 100 : 1),
        background(sources > attackers ? sources - attackers : 1),
        perSecond(records / kSeconds > 0 ? records / kSeconds : 1) {}

  size_t Size() const { return records; }

  StreamFailure At(size_t i) const {
    StreamFailure failure;
    failure.time = kFirstTime + static_cast<uint32_t>(i / perSecond);
    if (i % 4 == 0) {
      const size_t attacker = (i / 4) % attackers;
      failure.ip = AttackerAddress(attacker);
      failure.user = "administrator";
      return failure;
    }
    const size_t j = 3 * (i / 4) + i % 4 - 1;  // index among the background records
    const size_t source = j < background ? j : static_cast<size_t>(Mix(j) % background);
    failure.ip = BackgroundAddress(source);
    failure.user = "user" + std::to_string(Mix(i ^ 0x5bd1e995u) % 13);
    return failure;
  }

 private:
  static uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  // Every other attacker writes IPv6, so both kinds of key are in the table.
  static std::string AttackerAddress(size_t n) {
    if (n % 2 == 1) return "2001:db8:0:7::" + Hex(n);
    return "198.18." + std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF);
  }

  static std::string BackgroundAddress(size_t n) {
    return "10." + std::to_string((n >> 16) & 0xFF) + "." + std::to_string((n >> 8) & 0xFF) + "." +
           std::to_string(n & 0xFF);
  }

  static std::string Hex(size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
      text.insert(text.begin(), kDigits[n % 16]);
      n /= 16;
    } while (n != 0);
    return text;
  }

  size_t records;
  size_t attackers;
  size_t background;
  size_t perSecond;
};

}  // namespace soak
