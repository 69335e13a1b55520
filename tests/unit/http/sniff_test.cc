/*
 * Checks which content type detect_content_type gives for the first bytes of a body. A table
 * covers text, markup and binary signatures, and a second test shows how far into the data the
 * function looks.
 */
#include "http/internal/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace jr::http {
namespace {

using namespace std::string_literals;

TEST(DetectContentType, Signatures) {
  struct Case {
    std::string data;
    const char* type;
  };
  // Rows with a zero byte need the s suffix, because a plain literal would end at that byte:
  // "a\x00"s is two bytes long. Form feed and escape still pass as text, while 0x0b and 0x1f make
  // the data binary. Markup is found after leading blanks and in any letter case, but the tag name
  // must end there, so "<htmlx>" stays plain text.
  const Case cases[] = {
      {"hello", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"{\"a\":1}\n\t\r\x0c\x1b", "text/plain; charset=utf-8"},
      {"a\x00"s, "application/octet-stream"},
      {"a\x1f", "application/octet-stream"},
      {"a\x0b", "application/octet-stream"},
      {" \n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<HtMl lang=en>", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<p>x", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<a", "text/plain; charset=utf-8"},
      {"\t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"\xff\xfeh\x00"s, "text/plain; charset=utf-16le"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"BMxxxx", "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp41isom"s,
       "video/mp4"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"Rar!\x1a\x07\x00"s, "application/x-rar-compressed"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_content_type(c.data), c.type) << c.data;
}

TEST(DetectContentType, OnlyTheFirst512BytesCount) {
  std::string data(512, 'a');
  // The zero byte is number 513 and is not looked at.
  EXPECT_EQ(detect_content_type(data + '\x00'), "text/plain; charset=utf-8");
  // Index 511 is the last byte that counts, and one control byte there is enough to change the
  // type.
  data[511] = '\x01';
  EXPECT_EQ(detect_content_type(data), "application/octet-stream");
}

}  // namespace
}  // namespace jr::http
