/*
 * Builds synthetic log text line by line by appending to a caller's string, with all randomness
 * drawn from one seeded Rng. The CorpusGenerator constructor fills the pools that need memory;
 * appendLine() then chooses a line kind for the profile, and the line writers combine the small
 * append helpers with a client from pickClient(). Larger pools are not stored: an index is
 * scattered by a bijection and formatted on the spot. Every draw advances the shared generator, so
 * adding, dropping or reordering one changes the text that follows for the same seed. The line
 * counter doubles as a pool index, which makes the moment it is incremented matter.
 */
#include "corpus.h"

#include <array>
#include <charconv>

namespace netsift::bench {
namespace {

// Repeats act as weights, since pick() draws uniformly: GET fills five of the eight slots, so it
// comes up 62.5% of the time.
constexpr std::array<std::string_view, 8> kMethods = {"GET",  "GET", "GET",  "GET",
                                                      "POST", "GET", "HEAD", "PUT"};
// Weighted by repetition as well: 200 holds four of the eight slots, so half the lines report it.
constexpr std::array<std::string_view, 8> kStatuses = {"200", "200", "200", "304",
                                                       "200", "404", "301", "500"};
constexpr std::array<std::string_view, 10> kWords = {"laptop", "router",  "invoice", "weather",
                                                     "kernel", "billing", "camera",  "printer",
                                                     "backup", "search"};
// Padded to five characters so that the text after the level starts in the same column; INFO holds
// half the slots.
constexpr std::array<std::string_view, 6> kLevels = {"INFO ", "INFO ", "DEBUG",
                                                     "INFO ", "WARN ", "ERROR"};
constexpr std::array<std::string_view, 6> kComponents = {"billing", "scheduler", "cache",
                                                         "ingest",  "auth",      "report"};

void append(std::string& out, std::string_view s) { out.append(s); }

// Uses up exactly one draw. The array must not be empty, because below() needs a bound above zero.
template <std::size_t N>
std::string_view pick(Rng& rng, const std::array<std::string_view, N>& items) {
  return items[rng.below(static_cast<std::uint32_t>(N))];
}

// "a.b.c" with small parts: a version, never an address (two dots).
void appendVersion3(std::string& out, Rng& rng, std::uint32_t maxMajor) {
  // The bound is inclusive, hence the + 1: a maxMajor of 9 gives 0 to 9.
  appendUint(out, rng.below(maxMajor + 1));
  out += '.';
  appendUint(out, rng.below(40));
  out += '.';
  appendUint(out, rng.below(300));
}

// The whole part runs from 0 to maxWhole inclusive and the fraction is drawn separately, so a
// maxWhole of 1 with four digits can reach 1.9999. The scale is 10^fractionDigits in 32 bits,
// which limits fractionDigits to 9.
void appendDecimal(std::string& out, Rng& rng, std::uint32_t maxWhole, int fractionDigits) {
  appendUint(out, rng.below(maxWhole + 1));
  out += '.';
  std::uint32_t scale = 1;
  for (int i = 0; i < fractionDigits; ++i) scale *= 10;
  // Padding keeps the number of decimals fixed: a draw of 7 with two digits is written as "07",
  // not "7".
  appendPadded(out, rng.below(scale), fractionDigits);
}

void appendUserAgent(std::string& out, Rng& rng) {
  // Four-part Chrome versions always have a build number of four digits as
  // their third part, which keeps them from reading as addresses.
  switch (rng.below(7)) {
    // Two of the seven draws land here, which makes desktop Chrome twice as likely as each other
    // agent.
    case 0:
    case 1:
      append(out,
             "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
             "(KHTML, like Gecko) Chrome/");
      appendUint(out, rng.between(100, 125));
      append(out, ".0.");
      appendUint(out, rng.between(4000, 6500));
      out += '.';
      appendUint(out, rng.below(250));
      append(out, " Safari/537.36");
      break;
    case 2: {
      // Drawn once and kept, because the same version has to appear after both "rv:" and
      // "Firefox/".
      std::uint32_t v = rng.between(100, 125);
      append(out, "Mozilla/5.0 (X11; Linux x86_64; rv:");
      appendUint(out, v);
      append(out, ".0) Gecko/20100101 Firefox/");
      appendUint(out, v);
      append(out, ".0");
      break;
    }
    case 3:
      append(out,
             "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
             "(KHTML, like Gecko) Version/17.");
      appendUint(out, rng.below(6));
      append(out, " Safari/605.1.15");
      break;
    case 4:
      append(out,
             "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 "
             "(KHTML, like Gecko) Chrome/");
      appendUint(out, rng.between(100, 125));
      append(out, ".0.");
      appendUint(out, rng.between(4000, 6500));
      out += '.';
      appendUint(out, rng.below(250));
      append(out, " Mobile Safari/537.36");
      break;
    case 5:
      append(out, "curl/8.");
      appendUint(out, rng.below(8));
      out += '.';
      appendUint(out, rng.below(3));
      break;
    default:
      append(out, "python-requests/2.");
      appendUint(out, rng.between(20, 32));
      out += '.';
      appendUint(out, rng.below(4));
      break;
  }
}

void appendPath(std::string& out, Rng& rng) {
  switch (rng.below(6)) {
    case 0:
      append(out, "/");
      break;
    case 1:
      append(out, "/api/v2/items/");
      appendUint(out, rng.below(100000));
      append(out, "?page=");
      appendUint(out, rng.below(50));
      break;
    case 2:
      append(out, "/static/js/app.");
      // Only the low 32 bits of the draw are used, as eight hex digits with leading zeros kept.
      appendHex(out, rng.next(), 8, false);
      append(out, ".js");
      break;
    case 3:
      append(out, "/search?q=");
      append(out, pick(rng, kWords));
      append(out, "&price=");
      appendDecimal(out, rng, 999, 2);
      break;
    case 4:
      append(out, "/downloads/tool-");
      appendVersion3(out, rng, 9);
      append(out, ".tar.gz");
      break;
    default:
      append(out, "/img/");
      appendUint(out, rng.between(16, 2048));
      out += 'x';
      appendUint(out, rng.between(16, 2048));
      append(out, ".webp");
      break;
  }
}

// A bijection on 32 bits: an odd multiplier and xor-shifts are each
// invertible, so distinct pool indexes always give distinct values.
std::uint32_t scatter(std::uint32_t i) {
  std::uint32_t x = i * 0x9e3779b1U + 0x7f4a7c15U;
  x ^= x >> 16;
  x *= 0x85ebca6bU;
  x ^= x >> 13;
  return x;
}

// A bijection on the low `bits` bits (1 to 32): adding, multiplying by an
// odd number and xor-shifting right are each invertible modulo 2^bits.
std::uint32_t scatterBits(std::uint32_t i, int bits) {
  // Computed in 64 bits because shifting a 32-bit one by 32 would be undefined; 16 bits give
  // 0xffff, 32 bits give 0xffffffff. Only indexes below 2^bits are sure to give distinct values,
  // as i and i + 2^bits share a result.
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::uint64_t x = (std::uint64_t{i} * 0x9e3779b1U + 0x7f4a7c15U) & mask;
  // The shifts scale with the width: 8 and then 6 for 16 bits, 16 and then 11 for 32. Rounding up
  // keeps both at 1 or more even for a single bit; a shift of 0 would xor x with itself and turn
  // every value into 0.
  x ^= x >> ((bits + 1) / 2);
  x = (x * 0x85ebca6bU) & mask;
  x ^= x >> ((bits + 2) / 3);
  return static_cast<std::uint32_t>(x);
}

// The networks skewed pools sit in: 10.42.0.0/16 and the vendor prefix
// 00:1a:2b, widened when a pool needs more free bits.
constexpr std::uint32_t kSkewedNet = 0x0a2a0000U;
constexpr std::uint64_t kSkewedVendor = 0x001a2b000000ULL;

// Profiles whose lines hold one entry and nothing else.
bool isBareLines(Profile p) {
  // Keep in step with appendBareEntry(): a profile added here without a case there falls into its
  // default branch and is written as MAC addresses.
  return p == Profile::kDense || p == Profile::kShort || p == Profile::kBurst ||
         p == Profile::kMacs;
}

// Profiles whose entries are drawn from the pool uniformly, or are all
// different when the pool is as large as the line count.
bool drawsFromPool(Profile p) {
  // Gates both everyLineNew_ and skewedBits_ in the constructor, so kDense and kBurst ignore those
  // settings.
  return p == Profile::kClients || p == Profile::kShort || p == Profile::kMacs;
}

}  // namespace

void appendUint(std::string& out, std::uint64_t v) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot run
  // out of room and its error code can be ignored.
  char buf[20];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// The width is a minimum: 7 with width 2 becomes "07", while a longer number is written whole,
// never cut.
void appendPadded(std::string& out, std::uint64_t v, int width) {
  char buf[20];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  for (auto n = end - buf; n < width; ++n) out += '0';
  out.append(buf, end);
}

// Writes exactly `digits` digits, highest first, and drops anything above them: 0x1a2b with two
// digits gives "2b". appendMac() relies on this to cut out single bytes. More than 16 digits would
// shift by 64 bits or more, which is undefined.
void appendHex(std::string& out, std::uint64_t v, int digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xf];
}

std::string randomAddress(Rng& rng) {
  std::string a;
  // Writes the dot before each number, so the prefixes assigned below must not end in one.
  auto octet = [&](std::uint32_t lo, std::uint32_t hi) {
    a += '.';
    appendUint(a, rng.between(lo, hi));
  };
  // Out of ten draws, three give 10/8, two 172.16/12, three 192.168/16, one a documentation
  // network and one loopback. The last octet stays within 1 to 254 in each case.
  switch (rng.below(10)) {
    case 0:
    case 1:
    case 2:
      a = "10";
      octet(0, 255);
      octet(0, 255);
      octet(1, 254);
      break;
    case 3:
    case 4:
      a = "172";
      octet(16, 31);
      octet(0, 255);
      octet(1, 254);
      break;
    case 5:
    case 6:
    case 7:
      a = "192.168";
      octet(0, 255);
      octet(1, 254);
      break;
    case 8: {
      constexpr std::array<std::string_view, 3> kDocNets = {"192.0.2", "198.51.100", "203.0.113"};
      a = pick(rng, kDocNets);
      octet(1, 254);
      break;
    }
    default:
      a = "127";
      octet(0, 255);
      octet(0, 255);
      octet(1, 254);
      break;
  }
  return a;
}

std::string loopbackAddress(std::uint32_t i) {
  std::string a = "127.0.";
  appendUint(a, i / 250);
  a += '.';
  appendUint(a, i % 250 + 1);
  return a;
}

void appendMac(std::string& out, std::uint64_t mac, MacForm form, bool upper) {
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (form == MacForm::kColon) out += ':';
      if (form == MacForm::kDash) out += '-';
      // Dots separate pairs of bytes, before bytes 2 and 4, which gives three groups of four
      // digits.
      if (form == MacForm::kDotted && i % 2 == 0) out += '.';
    }
    // Takes the bytes from the most significant down, shifting by 40 first and by 0 last; bits
    // above the 48th are never written.
    appendHex(out, mac >> (8 * (5 - i)), 2, upper);
  }
}

void appendPoolAddress(std::string& out, std::uint32_t i) {
  const std::uint32_t x = scatter(i);
  // The shift has to be signed: it reaches -8 to end the loop, where an unsigned one would wrap
  // and go on.
  for (int shift = 24; shift >= 0; shift -= 8) {
    appendUint(out, (x >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
}

void appendPoolMac(std::string& out, std::uint32_t i) {
  // The scattered index above the index's low 16 bits: distinct indexes
  // give distinct addresses, since the scattering is a bijection.
  const std::uint64_t mac = std::uint64_t{scatter(i)} << 16 | (i & 0xffffU);
  appendMac(out, mac, MacForm::kColon, false);
}

// Grows the width until 2^bits reaches the pool size. For 2,000,000 addresses, 20 bits hold
// 1,048,576 and are too few, while 21 hold 2,097,152, so the result is 21. It stops at 32, the
// widest index scatterBits() can take.
int skewedBits(std::uint64_t pool, int least) {
  int bits = least;
  while (bits < 32 && (std::uint64_t{1} << bits) < pool) ++bits;
  return bits;
}

void appendSkewedAddress(std::string& out, std::uint32_t i, int bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  const auto x = static_cast<std::uint32_t>((kSkewedNet & ~mask) | scatterBits(i, bits));
  for (int shift = 24; shift >= 0; shift -= 8) {
    appendUint(out, (x >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
}

void appendSkewedMac(std::string& out, std::uint32_t i, int bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  // At 24 bits the vendor bytes stay whole; at 25 the lowest bit of the third byte is freed too,
  // so it is either 2a or 2b.
  appendMac(out, (kSkewedVendor & ~mask) | scatterBits(i, bits), MacForm::kColon, false);
}

// A pool of 0 becomes 1, since pool_ serves as a modulus and as the bound of below(). A `lines` of
// 0 means the count is unknown and leaves everyLineNew_ off.
CorpusGenerator::CorpusGenerator(std::uint64_t seed, Profile profile, std::uint32_t pool,
                                 std::uint64_t lines, bool skewed)
    : rng_(seed),
      profile_(profile),
      pool_(pool == 0 ? 1 : pool),
      everyLineNew_(drawsFromPool(profile) && lines != 0 && pool >= lines) {
  if (skewed && drawsFromPool(profile_)) {
    // Every line new needs room for as many addresses as lines.
    const std::uint64_t size = everyLineNew_ ? lines : pool_;
    // Sizing by line count keeps the prefix as long as possible: a pool of 5,000,000 for 2,000,000
    // lines needs 21 bits, not 23. The result is at least 16, so a non-zero skewedBits_ can also
    // serve as the flag for skewed pools.
    skewedBits_ = skewedBits(size, profile_ == Profile::kMacs ? 24 : 16);
  }
  if (profile_ != Profile::kMixed && profile_ != Profile::kSparse) return;
  if (profile_ == Profile::kMixed) {
    // This size must match the bound that pickClient() draws with; `pool` plays no part in kMixed.
    // Filling both lists uses up draws before the first line, so changing either size changes the
    // whole text.
    clients_.reserve(65536);
    for (int i = 0; i < 65536; ++i) clients_.push_back(randomAddress(rng_));
    macs_.reserve(20000);
    for (int i = 0; i < 20000; ++i) macs_.push_back(rng_.next() & 0xffffffffffffULL);
  } else {
    clients_.reserve(pool_);
    for (std::uint32_t i = 0; i < pool_; ++i) clients_.push_back(loopbackAddress(i));
  }
}

void CorpusGenerator::tick() {
  // Moves on by 0, 1 or 2 seconds, so the clock never runs backwards and averages one second per
  // line.
  clock_ += rng_.below(3);
  micros_ = rng_.below(1000000);
}

// The clock starts at 06:00:00 on day 1. A clock of 93,784 seconds reads "Mar 02 02:03:04", and
// after 28 days the date returns to 01.
void CorpusGenerator::appendSyslogTime(std::string& out) {
  append(out, "Mar ");
  appendPadded(out, 1 + (clock_ / 86400) % 28, 2);
  out += ' ';
  appendPadded(out, (clock_ / 3600) % 24, 2);
  out += ':';
  appendPadded(out, (clock_ / 60) % 60, 2);
  out += ':';
  appendPadded(out, clock_ % 60, 2);
}

void CorpusGenerator::appendIsoTime(std::string& out) {
  append(out, "2024-03-");
  appendPadded(out, 1 + (clock_ / 86400) % 28, 2);
  out += 'T';
  appendPadded(out, (clock_ / 3600) % 24, 2);
  out += ':';
  appendPadded(out, (clock_ / 60) % 60, 2);
  out += ':';
  appendPadded(out, clock_ % 60, 2);
  out += '.';
  appendPadded(out, micros_, 6);
  out += 'Z';
}

// Callers must draw before lines_ is incremented, so that the first line gets index 0 and the last
// stays inside the range the skewed width was sized for. When every line is new, no random draw is
// used.
std::uint32_t CorpusGenerator::drawPoolIndex() {
  // Index by line when every line is new; the bijection scatters them.
  return everyLineNew_ ? static_cast<std::uint32_t>(lines_) : rng_.below(pool_);
}

// Each call advances the generator or the loopback turn. Under kClients the result refers to
// client_, which the next call overwrites; otherwise it refers to an element of clients_, which
// does not change after construction.
const std::string& CorpusGenerator::pickClient() {
  if (profile_ == Profile::kClients) {
    client_.clear();
    if (skewedBits_ != 0) {
      appendSkewedAddress(client_, drawPoolIndex(), skewedBits_);
    } else {
      appendPoolAddress(client_, drawPoolIndex());
    }
    return client_;
  }
  if (profile_ == Profile::kSparse) {
    const std::string& c = clients_[nextLoopback_];
    nextLoopback_ = (nextLoopback_ + 1) % pool_;
    return c;
  }
  // The smaller of two uniform draws: low indexes come up far more often.
  std::uint32_t a = rng_.below(65536), b = rng_.below(65536);
  // The lowest quarter of the indexes gets 7/16 of the picks, about 44%, because both draws must
  // miss it for a higher index to win.
  return clients_[a < b ? a : b];
}

// Leaves the clock and the line count alone; appendLine() advances both before calling it.
void CorpusGenerator::appendAccessLine(std::string& out, std::string_view client) {
  append(out, client);
  append(out, " - - [");
  appendPadded(out, 1 + (clock_ / 86400) % 28, 2);
  append(out, "/Mar/2024:");
  appendPadded(out, (clock_ / 3600) % 24, 2);
  out += ':';
  appendPadded(out, (clock_ / 60) % 60, 2);
  out += ':';
  appendPadded(out, clock_ % 60, 2);
  append(out, " +0000] \"");
  append(out, pick(rng_, kMethods));
  out += ' ';
  appendPath(out, rng_);
  append(out, " HTTP/1.1\" ");
  append(out, pick(rng_, kStatuses));
  out += ' ';
  appendUint(out, rng_.below(200000));
  append(out, " \"");
  std::uint32_t ref = rng_.below(20);
  // Eight of twenty lines have no referer. The internal one is limited to kMixed because it takes
  // another client, which would break the one address per line of kClients and use up a turn in
  // kSparse.
  if (ref < 8) {
    out += '-';
  } else if (ref == 8 && profile_ == Profile::kMixed) {
    // An internal referer: a second address on the line.
    append(out, "http://");
    append(out, pickClient());
    append(out, ":8080/admin");
  } else {
    append(out, "https://www.example.com");
    appendPath(out, rng_);
  }
  append(out, "\" \"");
  appendUserAgent(out, rng_);
  append(out, "\"\n");
}

void CorpusGenerator::appendDhcpLine(std::string& out) {
  // Has to come before the draw below, whose bound is the size of the list and must not be 0.
  if (macs_.empty()) return appendAppLine(out);  // the sparse profile has no MACs
  std::uint64_t mac = macs_[rng_.below(static_cast<std::uint32_t>(macs_.size()))];
  // The reference outlives the second pickClient() call further down, because only kMixed fills
  // macs_ and its clients sit in a list that no longer changes.
  const std::string& ip = pickClient();
  std::uint32_t kind = rng_.below(8);
  if (kind == 7) {
    // A switch's DHCP snooping table, with Cisco's dotted MAC form.
    appendSyslogTime(out);
    append(out, " sw01 %DHCP_SNOOPING-6-BINDING: added ");
    appendMac(out, mac, MacForm::kDotted, rng_.percent(20));
    out += ' ';
    append(out, ip);
    append(out, " vlan ");
    appendUint(out, rng_.between(2, 400));
    append(out, " on Gi1/0/");
    appendUint(out, rng_.between(1, 48));
    out += '\n';
    return;
  }
  bool dash = rng_.percent(30);
  MacForm form = dash ? MacForm::kDash : MacForm::kColon;
  // The second draw happens only for dashes, so colon forms are always lower case and about 21% of
  // these lines carry an upper-case MAC.
  bool upper = dash && rng_.percent(70);
  appendSyslogTime(out);
  append(out, " dhcp01 dhcpd[");
  appendUint(out, rng_.between(1000, 4000));
  append(out, "]: ");
  switch (kind) {
    case 0:
      append(out, "DHCPDISCOVER from ");
      appendMac(out, mac, form, upper);
      append(out, " via eth0");
      break;
    case 1:
      append(out, "DHCPOFFER on ");
      append(out, ip);
      append(out, " to ");
      appendMac(out, mac, form, upper);
      append(out, " (host-");
      // Taken from the MAC's low 12 bits, so the same device keeps the same host number, 0 to
      // 4095, wherever it appears.
      appendUint(out, mac & 0xfff);
      append(out, ") via eth0");
      break;
    case 2:
      append(out, "DHCPREQUEST for ");
      append(out, ip);
      append(out, " (");
      append(out, pickClient());
      append(out, ") from ");
      appendMac(out, mac, form, upper);
      append(out, " via eth1");
      break;
    case 3:
      append(out, "DHCPRELEASE of ");
      append(out, ip);
      append(out, " from ");
      appendMac(out, mac, form, upper);
      append(out, " (host-");
      appendUint(out, mac & 0xfff);
      append(out, ") via eth0 (found)");
      break;
    // Kinds 4, 5 and 6 end up here, which makes DHCPACK three of every eight DHCP lines.
    default:
      append(out, "DHCPACK on ");
      append(out, ip);
      append(out, " to ");
      appendMac(out, mac, form, upper);
      append(out, " (host-");
      appendUint(out, mac & 0xfff);
      append(out, ") via eth0");
      break;
  }
  out += '\n';
}

// Needs no pool, which is why appendDhcpLine() can fall back on it.
void CorpusGenerator::appendAppLine(std::string& out) {
  appendIsoTime(out);
  out += ' ';
  append(out, pick(rng_, kLevels));
  append(out, " [worker-");
  appendUint(out, rng_.below(32));
  append(out, "] ");
  append(out, pick(rng_, kComponents));
  append(out, ": ");
  switch (rng_.below(7)) {
    case 0:
      append(out, "request done in ");
      appendDecimal(out, rng_, 2000, 3);
      append(out, "ms bytes=");
      appendUint(out, rng_.below(1000000));
      append(out, " ratio=");
      appendDecimal(out, rng_, 1, 4);
      break;
    case 1:
      append(out, "loaded plugin ");
      append(out, pick(rng_, kWords));
      append(out, " v");
      appendVersion3(out, rng_, 12);
      append(out, " (api ");
      appendUint(out, rng_.below(5));
      out += '.';
      appendUint(out, rng_.below(20));
      append(out, ") libssl 3.0.");
      appendUint(out, rng_.below(15));
      break;
    case 2:
      // Four parts, but the third has four or five digits: starts many
      // partial matches, completes none.
      append(out, "host kernel 6.1.0-");
      appendUint(out, rng_.below(30));
      append(out, "-amd64 build 10.0.");
      appendUint(out, rng_.between(17763, 22631));
      out += '.';
      appendUint(out, rng_.between(100, 4000));
      append(out, " glibc 2.36");
      break;
    case 3:
      append(out, "gc pause ");
      appendDecimal(out, rng_, 2, 3);
      append(out, "s heap=");
      appendDecimal(out, rng_, 900, 1);
      append(out, "MiB/");
      appendDecimal(out, rng_, 4000, 1);
      append(out, "MiB");
      break;
    case 4:
      append(out, "metrics cpu=");
      appendDecimal(out, rng_, 99, 1);
      append(out, "% load=");
      appendDecimal(out, rng_, 16, 2);
      out += ',';
      appendDecimal(out, rng_, 16, 2);
      out += ',';
      appendDecimal(out, rng_, 16, 2);
      append(out, " temp=");
      appendDecimal(out, rng_, 90, 1);
      out += 'C';
      break;
    case 5:
      append(out, "position lat=");
      appendDecimal(out, rng_, 89, 6);
      append(out, " lon=-");
      appendDecimal(out, rng_, 179, 6);
      append(out, " alt=");
      appendDecimal(out, rng_, 3000, 2);
      break;
    default:
      append(out, "java.lang.IllegalStateException at com.example.");
      append(out, pick(rng_, kComponents));
      append(out, ".Invoice.total(Invoice.java:");
      appendUint(out, rng_.between(10, 900));
      append(out, ") jdk 1.8.0_");
      appendUint(out, rng_.between(300, 400));
      break;
  }
  out += '\n';
}

// Reads lines_ as the zero-based number of the current line, so appendLine() increments it only
// afterwards, and adds the newline as well.
void CorpusGenerator::appendBareEntry(std::string& out) {
  switch (profile_) {
    case Profile::kDense:
      appendPoolAddress(out, static_cast<std::uint32_t>(lines_ % pool_));
      break;
    case Profile::kShort:
      if (skewedBits_ != 0) {
        appendSkewedAddress(out, drawPoolIndex(), skewedBits_);
      } else {
        appendPoolAddress(out, drawPoolIndex());
      }
      break;
    case Profile::kBurst:
      appendPoolAddress(
          out, static_cast<std::uint32_t>(lines_ < kBurstLines ? lines_ % pool_
                                                               : pool_ + lines_ - kBurstLines));
      break;
    default:
      if (skewedBits_ != 0) {
        appendSkewedMac(out, drawPoolIndex(), skewedBits_);
      } else {
        appendPoolMac(out, drawPoolIndex());
      }
      break;
  }
}

void CorpusGenerator::appendLine(std::string& out) {
  if (isBareLines(profile_)) {
    appendBareEntry(out);
    ++lines_;
    out += '\n';
    return;
  }
  tick();
  if (profile_ == Profile::kClients) {
    // Picked before the increment because drawPoolIndex() may use lines_ as the index.
    const std::string& client = pickClient();
    ++lines_;
    appendAccessLine(out, client);
    return;
  }
  ++lines_;
  if (profile_ == Profile::kSparse) {
    // The count is already incremented here, so the first access line is the 500th, not the very
    // first.
    if (lines_ % 500 == 0) {
      appendAccessLine(out, pickClient());
    } else {
      appendAppLine(out);
    }
    return;
  }
  // Draws 0 to 5 give access lines, 6 and 7 DHCP lines, and 8 to 11 application lines.
  std::uint32_t kind = rng_.below(12);
  if (kind < 6) {
    appendAccessLine(out, pickClient());
  } else if (kind < 8) {
    appendDhcpLine(out);
  } else {
    appendAppLine(out);
  }
}

std::string makeCorpus(std::uint64_t seed, Profile profile, std::size_t bytes) {
  CorpusGenerator gen(seed, profile);
  std::string out;
  // The extra room lets the last line run past `bytes`, as the loop stops only after a whole line
  // has reached the size.
  out.reserve(bytes + 512);
  while (out.size() < bytes) gen.appendLine(out);
  return out;
}

}  // namespace netsift::bench
