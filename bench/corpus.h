// Synthetic log text for benchmarks, the same bytes for the same seed.
//
// Three kinds of line, each modelled on logs that netsift is run on:
//   access: a web server's combined log line, the client's IPv4 address first,
//           then a URL, a status, a size, a referer and a user agent full of
//           version numbers ("Chrome/120.0.6099.129", "rv:121.0").
//   dhcp:   DHCP server lines with IPv4 addresses and MAC addresses written
//           "00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E" and "001a.2b3c.4d5e".
//   app:    application lines full of dotted numbers that are not addresses:
//           versions, timestamps, decimals, build numbers ("10.0.19045.3570").
//
// Every address written comes from 10/8, 172.16/12, 192.168/16, the three
// documentation networks or 127/8, and no other text forms an IPv4 address:
// dotted numbers have at most three parts, or a third part of four or more
// digits, so no run of them matches the address pattern.
//
// Profiles:
//   kMixed:  half access, a sixth dhcp, the rest app lines; clients drawn with
//            a skew from 65,536 addresses, so repeats are common.
//   kSparse: app lines, and one access line in 500 whose client is the next
//            of `loopbackPool` addresses 127.0.y.z taken in turn, so the text
//            holds exactly those addresses once it has 500 * pool lines.
//   kClients: access lines only, one address each (no referer address), the
//            client drawn uniformly from a pool of `pool` addresses; with a
//            pool at least as large as the line count, every line's client
//            is a different one. Pool addresses may be any of the 2^32.
//   kDense:  one address per line and nothing else, the pool's addresses
//            taken in turn, so each appears once per `pool` lines.
//   kShort:  one address per line and nothing else, drawn as kClients draws
//            its clients (the same mixes of repeats, without the rest of the
//            access line).
//   kBurst:  one address per line: the first kBurstLines lines take the
//            pool's first `pool` addresses in turn (a burst of health
//            checks), every later line a new address never seen before.
//   kMacs:   one MAC address per line ("00:1a:2b:3c:4d:5e"), drawn as
//            kShort draws addresses.
//
// The pools of kClients, kDense, kShort, kBurst and kMacs are the images of
// 0, 1, 2, ... under a bijection on 32 bits (appendPoolAddress(),
// appendPoolMac()), so distinct indexes always give distinct addresses and
// the pool needs no memory.
//
// Skewed pools (kClients, kShort and kMacs only): the addresses share a
// prefix, as a real network's do, so that their first bytes tell them apart
// no better than a few values would. An IPv4 pool sits in one /16
// (10.42.0.0/16) while it holds at most 65,536 addresses, and otherwise in
// the smallest network around 10.42.0.0 that holds it (a /11 for 2,000,000,
// a /7 for 20,000,000); a MAC pool sits under one vendor prefix (00:1a:2b,
// the first three bytes fixed) while it holds at most 16,777,216 addresses,
// and otherwise under the smallest prefix around it that holds the pool.
// Within the prefix, the pool is the image of 0, 1, 2, ... under a bijection
// on the free bits (skewedBits()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netsift::bench {

// splitmix64: small, fast, and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n > 0.
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
  }
  // Uniform in [lo, hi].
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
  bool percent(std::uint32_t p) { return below(100) < p; }

 private:
  std::uint64_t state_;
};

enum class Profile { kMixed, kSparse, kClients, kDense, kShort, kBurst, kMacs };

// The lines of a kBurst corpus drawn from its small pool, before every line
// is new.
inline constexpr std::uint64_t kBurstLines = 65536;

// Number formatting that appends to a string without allocating per call.
void appendUint(std::string& out, std::uint64_t v);
void appendPadded(std::string& out, std::uint64_t v, int width);
void appendHex(std::string& out, std::uint64_t v, int digits, bool upper);

// A private or documentation address, or 127.x.y.z.
std::string randomAddress(Rng& rng);
// The i-th loopback address: 127.0.(i / 250).(i % 250 + 1).
std::string loopbackAddress(std::uint32_t i);
// The i-th address of a kClients, kDense, kShort or kBurst pool, appended
// to `out`.
void appendPoolAddress(std::string& out, std::uint32_t i);
// The i-th MAC address of a kMacs pool, appended to `out`.
void appendPoolMac(std::string& out, std::uint32_t i);

// The bits a skewed pool of `pool` addresses leaves free below its prefix:
// the fewest that hold the pool, and at least `least` (16 for IPv4, one /16;
// 24 for MAC, one vendor prefix).
int skewedBits(std::uint64_t pool, int least);
// The i-th address of a skewed IPv4 pool whose addresses differ in their
// low `bits` bits (16 to 32), appended to `out`.
void appendSkewedAddress(std::string& out, std::uint32_t i, int bits);
// The i-th address of a skewed MAC pool whose addresses differ in their low
// `bits` bits (24 to 32), appended to `out`.
void appendSkewedMac(std::string& out, std::uint32_t i, int bits);

// The MAC address `mac` (48 bits) in one of its three written forms.
enum class MacForm { kColon, kDash, kDotted };
void appendMac(std::string& out, std::uint64_t mac, MacForm form, bool upper);

// Writes lines of one profile. Holds the address pools and a clock.
class CorpusGenerator {
 public:
  // `pool`: the loopback pool of kSparse, the address pool of kClients,
  // kDense, kShort and kMacs, the burst's addresses of kBurst; `lines`, for
  // kClients, kShort and kMacs, the number of lines that will be asked for,
  // so a pool that large gives every line an address of its own. `skewed`
  // (kClients, kShort and kMacs; ignored by the others) draws from a skewed
  // pool of that size instead of one spread over every address.
  CorpusGenerator(std::uint64_t seed, Profile profile, std::uint32_t pool = 2000,
                  std::uint64_t lines = 0, bool skewed = false);

  // Appends one whole line, ending in '\n'.
  void appendLine(std::string& out);

  void appendAccessLine(std::string& out, std::string_view client);
  void appendDhcpLine(std::string& out);
  void appendAppLine(std::string& out);

 private:
  void tick();
  // The entry of a line that holds nothing else.
  void appendBareEntry(std::string& out);
  void appendSyslogTime(std::string& out);
  void appendIsoTime(std::string& out);
  const std::string& pickClient();
  std::uint32_t drawPoolIndex();

  Rng rng_;
  Profile profile_;
  std::uint32_t pool_;  // addresses to draw from: clients, dense lines or loopback ones
  std::uint32_t nextLoopback_ = 0;
  bool everyLineNew_ = false;
  int skewedBits_ = 0;  // the free bits of a skewed pool; 0 when not skewed
  std::string client_;  // the kClients client of the line being written
  std::uint64_t lines_ = 0;
  std::uint64_t clock_ = 6 * 3600;  // seconds since the log's first midnight
  std::uint32_t micros_ = 0;
  std::vector<std::string> clients_;
  std::vector<std::uint64_t> macs_;
};

// About `bytes` bytes of whole lines of one profile (at least `bytes`).
std::string makeCorpus(std::uint64_t seed, Profile profile, std::size_t bytes);

}  // namespace netsift::bench
