#include "web/content_sniffing.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::web {
namespace {

using namespace std::string_literals;

// Two frame headers of MPEG audio layer III without an ID3 tag, the second where the first's
// size says: version bits 01 (80 kbit/s at bit-rate index 9 and half-size frames in the sniffing
// rules' tables), 44.1 kHz, no padding: 80000 * 72 / 44100 = 130 bytes.
std::string mp3Frames() {
  const std::string header = "\xFF\xEA\x90\x00"s;
  return header + std::string(130 - header.size(), 'x') + header;
}

struct SniffCase {
  const char* name;
  std::string head;
  const char* type;
};

TEST(ContentSniffingTest, ChoosesTypeByLeadingBytes) {
  const SniffCase cases[] = {
      {"html doctype", "<!DOCTYPE html>\n<p>x", "text/html; charset=utf-8"},
      {"html after whitespace, any case", " \t\r\n<hTmL lang=en>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"html tag needs its end", "<bold>", "text/plain; charset=utf-8"},
      {"html tag at the very end", "<p", "text/plain; charset=utf-8"},
      {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf not after whitespace", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"gif", "GIF89a\x01\x00"s, "image/gif"},
      {"bmp", "BM\x00\x01"s, "image/bmp"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi",
       "RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"aiff",
       "FORM\x00\x00\x00\x10"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x03\x00"s, "audio/mpeg"},
      {"mp3 without id3", mp3Frames(), "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"mp4",
       "\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00isommp41"s,
       "video/mp4"},
      {"mp4 box larger than the data",
       "\x00\x00\x01\x04"
       "ftypmp42"s +
           std::string(8, '\0'),
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"truetype", "\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
      {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"plain text", "hello, world\n\ttabbed\f", "text/plain; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"binary byte", "hello\x01", "application/octet-stream"},
      {"escape byte", "colour \x1B[0m", "text/plain; charset=utf-8"},
      {"binary past 512 bytes is not seen", std::string(512, 'a') + "\x00"s,
       "text/plain; charset=utf-8"},
  };
  for (const SniffCase& c : cases) {
    EXPECT_EQ(sniffContentType(c.head), c.type) << c.name;
  }
}

}  // namespace
}  // namespace corvane::web
