/*
 * Guesses a content type from the first bytes of a body. detect_content_type cuts the data to
 * kSniffBytes and runs its tests in a fixed order, the first hit deciding: HTML markers, the XML
 * declaration, the signature table, MP4, WebM. What none of them claims is plain text, unless a
 * control byte makes it application/octet-stream; empty data therefore counts as plain text. The
 * results are string literals, so a returned view does not depend on the data.
 */
#include "http/internal/sniff.h"

#include <cstdint>

#include "text/ascii.h"

namespace jr::http {
namespace {

bool is_ws(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Besides the is_ws bytes, 0x1B is left out, so text with escape sequences still counts as text,
// as do bytes from 0x80 up, which UTF-8 needs.
bool is_binary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// An HTML marker after leading whitespace, case-insensitive, followed by a space or ">".
bool html_marker(std::string_view d, std::string_view marker) {
  std::size_t i = 0;
  while (i < d.size() && is_ws(static_cast<unsigned char>(d[i]))) ++i;
  // The extra one is the byte that must end the marker: in "  <b>" i is 2 and three bytes remain,
  // just enough for "<B" and ">". That end byte also keeps "<B" from claiming "<BLINK>".
  if (d.size() - i < marker.size() + 1) return false;
  if (!text::equal_fold(d.substr(i, marker.size()), marker)) return false;
  char end = d[i + marker.size()];
  return end == ' ' || end == '>';
}

// Bytes of d equal to pattern where mask has bits set (mask empty: all bits).
bool masked(std::string_view d, std::string_view pattern, std::string_view mask = {}) {
  if (d.size() < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    unsigned char m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[k]);
    // Only d is masked, so a pattern byte must be 0 where its mask byte is 0, or the entry can
    // never match. A mask that is given needs the pattern's length.
    if ((static_cast<unsigned char>(d[k]) & m) != static_cast<unsigned char>(pattern[k])) {
      return false;
    }
  }
  return true;
}

struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

using namespace std::string_view_literals;

// The sv suffix keeps the full length of patterns with zero bytes in them. Some literals are split
// because a hex escape swallows the hex digits after it, such as the "a" of "asm". Where pattern
// and mask are both zero, as between "RIFF" and "WAVE", any byte passes.
constexpr Signature kSignatures[] = {
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
    // Images.
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Audio and video.
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
    // Fonts.
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    // Archives.
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     {},
     "application/wasm"},
};

// The caller makes sure that four bytes exist from at. The bytes 00 00 00 18 give 24.
std::uint32_t be32(std::string_view d, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(d[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(d[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(d[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(d[at + 3])};
}

// An ISO base media file whose brands name mp4.
bool is_mp4(std::string_view d) {
  if (d.size() < 12) return false;
  std::uint32_t box = be32(d, 0);
  if (d.size() < box || box % 4 != 0 || box < 12) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // The bytes from 12 to 15 are skipped because they hold a version, not a brand: a box of 24
  // bytes has brands at 16 and 20. The check of box against d.size() keeps these reads in range.
  for (std::size_t at = 16; at + 3 <= box; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// An EBML header whose DocType is "webm".
bool is_webm(std::string_view d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (std::size_t i = 4; i + 1 < d.size() && i < 38; ++i) {
    if (d[i] != '\x42' || d[i + 1] != '\x82') continue;
    std::size_t at = i + 2;
    if (at >= d.size()) return false;
    // The element size is a variable-length integer: its leading zero bits give its length.
    unsigned char first = static_cast<unsigned char>(d[at]);
    // For 0x84 the top bit is set and len stays 1; 0x40 gives 2. A zero byte runs len up to 9 and
    // is turned down.
    std::size_t len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    if (len > 8) return false;
    at += len;
    return d.size() >= at + 4 && d.substr(at, 4) == "webm";
  }
  return false;
}

}  // namespace

std::string_view detect_content_type(std::string_view data) {
  std::string_view d = data.substr(0, kSniffBytes);

  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (auto m : kHtml) {
    if (html_marker(d, m)) return "text/html; charset=utf-8";
  }
  {
    // Unlike the HTML markers, "<?xml" must match in case and needs no end byte.
    std::size_t i = 0;
    while (i < d.size() && is_ws(static_cast<unsigned char>(d[i]))) ++i;
    if (d.substr(i).starts_with("<?xml")) return "text/xml; charset=utf-8";
  }
  // The table comes before the control byte scan because signatures may be followed by such bytes:
  // UTF-16 text starting FE FF 00 41 would otherwise end as application/octet-stream.
  for (const auto& s : kSignatures) {
    if (masked(d, s.pattern, s.mask)) return s.type;
  }
  if (is_mp4(d)) return "video/mp4";
  if (is_webm(d)) return "video/webm";
  for (unsigned char c : d) {
    if (is_binary(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace jr::http
