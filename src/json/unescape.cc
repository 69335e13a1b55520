#include "json/internal/unescape.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "json/internal/scan.h"
#include "text/ascii.h"
#include "text/text.h"

namespace jr::json::detail {
namespace {

constexpr char32_t kReplacement = text::kReplacementChar;

char32_t hex4(const char* p) {
  return static_cast<char32_t>(text::hex_value(p[0]) << 12 | text::hex_value(p[1]) << 8 |
                               text::hex_value(p[2]) << 4 | text::hex_value(p[3]));
}

bool is_high_surrogate(char32_t r) { return r >= 0xD800 && r <= 0xDBFF; }
bool is_low_surrogate(char32_t r) { return r >= 0xDC00 && r <= 0xDFFF; }

// Counts the bytes of the decoded text.
struct Measure {
  std::size_t n = 0;
  void bytes(const char*, std::size_t len) { n += len; }
  void byte(char) { ++n; }
  void rune(char32_t r) { n += r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4; }
};

// Writes the decoded text.
struct Write {
  char* p;
  void bytes(const char* s, std::size_t len) {
    std::memcpy(p, s, len);
    p += len;
  }
  void byte(char c) { *p++ = c; }
  void rune(char32_t r) {
    if (r < 0x80) {
      *p++ = static_cast<char>(r);
    } else if (r < 0x800) {
      *p++ = static_cast<char>(0xC0 | (r >> 6));
      *p++ = static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (r >> 12));
      *p++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (r & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (r >> 18));
      *p++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (r & 0x3F));
    }
  }
};

// The first backslash or byte from 0x80 up at or after p, or e; eight bytes at a time.
const char* skip_ascii(const char* p, const char* e) {
  while (e - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t b = w ^ (kOnes * '\\');
    // The lowest flag is exact: a false zero flag only ever sits above a true one.
    std::uint64_t stop = (((b - kOnes) & ~b) | w) & kHighs;
    if (stop != 0) return p + std::countr_zero(stop) / 8;
    p += 8;
  }
  while (p < e && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

// Decodes raw (validated: every backslash starts a complete escape) into out.
template <class Out>
void decode_into(std::string_view raw, Out& out) {
  const char* p = raw.data();
  const char* e = p + raw.size();
  while (p < e) {
    // A run of plain ASCII bytes.
    const char* run = p;
    p = skip_ascii(p, e);
    if (p > run) out.bytes(run, static_cast<std::size_t>(p - run));
    if (p == e) break;
    if (*p != '\\') {
      text::Decoded d = text::decode_utf8(std::string_view(p, static_cast<std::size_t>(e - p)));
      if (d.width <= 1) {
        out.rune(kReplacement);
        ++p;
      } else {
        out.bytes(p, d.width);
        p += d.width;
      }
      continue;
    }
    char c = p[1];
    p += 2;
    switch (c) {
      case 'b':
        out.byte('\b');
        break;
      case 'f':
        out.byte('\f');
        break;
      case 'n':
        out.byte('\n');
        break;
      case 'r':
        out.byte('\r');
        break;
      case 't':
        out.byte('\t');
        break;
      case 'u': {
        char32_t r = hex4(p);
        p += 4;
        if (is_high_surrogate(r) && e - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          char32_t low = hex4(p + 2);
          if (is_low_surrogate(low)) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          }
        }
        if (is_high_surrogate(r) || is_low_surrogate(r)) r = kReplacement;
        out.rune(r);
        break;
      }
      default:
        out.byte(c);
        break;  // " \ /
    }
  }
}

}  // namespace

std::string_view decode_string(std::string_view raw, bool has_escape, bool has_high, Arena& arena) {
  if (!has_escape && (!has_high || text::valid_utf8(raw))) return raw;
  if (!has_high) {
    // Every escape is at least as long as what it stands for, so valid ASCII text is no
    // longer than its raw bytes: written in one pass where the block has that much room.
    if (char* room = arena.text_room(raw.size())) {
      Write w{room};
      decode_into(raw, w);
      std::size_t n = static_cast<std::size_t>(w.p - room);
      return {arena.keep_text(room, n), n};
    }
  }
  // Invalid UTF-8 grows (a byte becomes three of U+FFFD): measured first.
  Measure m;
  decode_into(raw, m);
  char* begin = arena.allocate_text(m.n);
  Write w{begin};
  decode_into(raw, w);
  return {begin, m.n};
}

}  // namespace jr::json::detail
