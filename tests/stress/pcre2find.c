/* pcre2find ipv4|mac < INPUT: prints every match of the address pattern, one
 * a line, the way netsift must find them: PCRE2 on bytes (no UTF, so \d is
 * ASCII), leftmost-first, each search resuming right after the last match.
 * The patterns are netsift's two address patterns, character for character. */
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kIpv4[] =
    "(((25[0-5])|(2[0-4][0-9])|([0-1]?\\d?\\d))\\.){3}((25[0-5])|(2[0-4][0-9])|([0-1]?\\d?\\d))";
static const char kMac[] =
    "(([a-fA-F0-9]{2}[:-]){5}[a-fA-F0-9]{2})|([a-fA-F0-9]{4}\\.[a-fA-F0-9]{4}\\.[a-fA-F0-9]{4})";

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "ipv4") != 0 && strcmp(argv[1], "mac") != 0)) {
    fprintf(stderr, "usage: pcre2find ipv4|mac < INPUT\n");
    return 2;
  }
  size_t size = 0, cap = 1 << 20;
  char* text = malloc(cap);
  for (;;) {
    if (text == NULL) return 2;
    const size_t n = fread(text + size, 1, cap - size, stdin);
    size += n;
    if (n == 0) break;
    if (size == cap) text = realloc(text, cap *= 2);
  }
  if (ferror(stdin)) return 2;
  const char* pattern = strcmp(argv[1], "mac") == 0 ? kMac : kIpv4;
  int error;
  PCRE2_SIZE offset;
  pcre2_code* re =
      pcre2_compile((PCRE2_SPTR)pattern, PCRE2_ZERO_TERMINATED, 0, &error, &offset, NULL);
  if (re == NULL) return 2;
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE); /* same results, only faster */
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, NULL);
  static char out[1 << 16];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  PCRE2_SIZE at = 0;
  while (at < size) {
    const int rc = pcre2_match(re, (PCRE2_SPTR)text, size, at, 0, md, NULL);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return 2;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    fwrite(text + ov[0], 1, ov[1] - ov[0], stdout);
    putchar('\n');
    at = ov[1];
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
