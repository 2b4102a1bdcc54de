/* gen KIND SEED BYTES: writes BYTES bytes of test input to standard output.
 *   digits  nothing but ASCII digits and full stops, in runs that often
 *           form addresses, near misses and over-long octets
 *   line    text with addresses, near misses and high bytes, and no line
 *           break anywhere
 *   binary  random bytes, weighted towards digits, full stops, hex letters,
 *           separators, NUL bytes and line breaks, with an address or a
 *           near miss now and then
 *   ipv4    one random IPv4 address a line, few of them repeated
 *   mac     one random MAC address a line, in lower case with colons
 * The same SEED gives the same bytes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state;
static uint64_t next(void) { /* xorshift64* */
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ull;
}
static unsigned below(unsigned n) { return (unsigned)((next() >> 33) % n); }

static char buf[1 << 16];
static size_t used;
static unsigned long long left;
static void put(char c) {
  if (left == 0) return;
  buf[used++] = c;
  --left;
  if (used == sizeof buf) {
    fwrite(buf, 1, used, stdout);
    used = 0;
  }
}
static void puts0(const char* s) {
  while (*s) put(*s++);
}

static void digitsAndDots(void) {
  /* A run of 1-4 digits, then usually a dot: octets, long runs, double dots. */
  const unsigned n = below(10) < 8 ? 1 + below(3) : 1 + below(5);
  for (unsigned i = 0; i < n; ++i) put((char)('0' + (below(10) < 3 ? below(3) : below(10))));
  if (below(10) < 8) put('.');
  if (below(50) == 0) put('.');
}

static void word(void) {
  static const char* const kWords[] = {
      "host ",    "from ",        "to ",           "GET /", " port ",    "mac ", "\xc3\xa9",
      "\xff\xfe", "\xe2\x80\x8b", "\xef\xbc\x91.", " \t",   "deadbeef.", "aa:",  "ff-",
      "1234.",    "256.",         "999.",          "0.",    ":80 "};
  const unsigned k = below(6);
  if (k == 0) {
    char a[32];
    snprintf(a, sizeof a, "%u.%u.%u.%u", below(300), below(256), below(256), below(1000));
    puts0(a);
  } else if (k == 1) {
    char a[40];
    snprintf(a, sizeof a, "%02x%c%02X%c%02x:%02x-%02x:%02x", below(256), below(2) ? ':' : '-',
             below(256), below(2) ? ':' : '-', below(256), below(256), below(256), below(256));
    puts0(a);
  } else if (k == 2) {
    char a[40];
    snprintf(a, sizeof a, "%04x.%04X.%04x", below(65536), below(65536), below(65536));
    puts0(a);
  } else {
    puts0(kWords[below(sizeof kWords / sizeof kWords[0])]);
  }
}

static void binaryByte(void) {
  static const char kHex[] = "0123456789abcdefABCDEF";
  const unsigned k = below(100);
  if (k < 3)
    word();
  else if (k < 30)
    put((char)('0' + below(10)));
  else if (k < 45)
    put('.');
  else if (k < 55)
    put(kHex[below(22)]);
  else if (k < 62)
    put(below(2) ? ':' : '-');
  else if (k < 67)
    put('\0');
  else if (k < 70)
    put('\n');
  else
    put((char)below(256));
}

static void addressLine(int mac) {
  char a[32];
  if (mac)
    snprintf(a, sizeof a, "%02x:%02x:%02x:%02x:%02x:%02x\n", below(256), below(256), below(256),
             below(256), below(256), below(256));
  else
    snprintf(a, sizeof a, "%u.%u.%u.%u\n", below(256), below(256), below(256), below(256));
  puts0(a);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: gen digits|line|binary|ipv4|mac SEED BYTES\n");
    return 2;
  }
  state = strtoull(argv[2], NULL, 10) * 0x9e3779b97f4a7c15ull + 1;
  left = strtoull(argv[3], NULL, 10);
  while (left > 0) {
    if (strcmp(argv[1], "digits") == 0)
      digitsAndDots();
    else if (strcmp(argv[1], "line") == 0)
      word();
    else if (strcmp(argv[1], "binary") == 0)
      binaryByte();
    else if (strcmp(argv[1], "ipv4") == 0 || strcmp(argv[1], "mac") == 0)
      addressLine(argv[1][0] == 'm');
    else
      return 2;
  }
  fwrite(buf, 1, used, stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
