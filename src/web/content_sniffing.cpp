#include "web/content_sniffing.h"

#include <array>
#include <boost/beast/core/string.hpp>
#include <cstdint>
#include <optional>

namespace corvane::web {

namespace {

using Bytes = std::basic_string_view<uint8_t>;

bool isWhitespace(uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool isBinaryData(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// One row of the standard's pattern tables. An empty mask means every bit counts.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  bool skipWhitespace;
  const char* type;
};

// The pattern matching algorithm: with `skipWhitespace`, leading whitespace bytes are passed
// over first; the input must be at least as long as the pattern.
bool matches(Bytes input, const Signature& signature) {
  size_t start = 0;
  if (signature.skipWhitespace) {
    while (start < input.size() && isWhitespace(input[start])) ++start;
  }
  const std::string_view pattern = signature.pattern;
  if (input.size() - start < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const auto mask = signature.mask.empty() ? uint8_t{0xFF} : uint8_t(signature.mask[i]);
    if ((input[start + i] & mask) != uint8_t(pattern[i])) return false;
  }
  return true;
}

std::optional<const char*> firstMatch(Bytes input, const auto& table) {
  for (const Signature& signature : table) {
    if (matches(input, signature)) return signature.type;
  }
  return std::nullopt;
}

using namespace std::string_view_literals;

// HTML openers, matched regardless of case after leading whitespace, each followed by a byte
// that ends the tag (a blank or ">").
constexpr std::array<std::string_view, 17> kHtmlOpeners = {"<!DOCTYPE HTML",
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

bool isHtml(Bytes input) {
  size_t start = 0;
  while (start < input.size() && isWhitespace(input[start])) ++start;
  for (const std::string_view opener : kHtmlOpeners) {
    if (input.size() - start <= opener.size()) continue;
    const std::string_view candidate(reinterpret_cast<const char*>(input.data()) + start,
                                     opener.size());
    const uint8_t end = input[start + opener.size()];
    if (boost::beast::iequals(candidate, opener) && (end == ' ' || end == '>')) return true;
  }
  return false;
}

constexpr std::array kScriptable = {
    Signature{"<?xml"sv, {}, true, "text/xml; charset=utf-8"},
    Signature{"%PDF-"sv, {}, false, "application/pdf"},
};

constexpr std::array kTextual = {
    Signature{"%!PS-Adobe-"sv, {}, false, "application/postscript"},
    Signature{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    Signature{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    Signature{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
};

constexpr std::array kImages = {
    Signature{"\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    Signature{"\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    Signature{"BM"sv, {}, false, "image/bmp"},
    Signature{"GIF87a"sv, {}, false, "image/gif"},
    Signature{"GIF89a"sv, {}, false, "image/gif"},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/webp"},
    Signature{"\x89PNG\r\n\x1A\n"sv, {}, false, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
};

constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;
constexpr std::array kAudioVideo = {
    Signature{"FORM\x00\x00\x00\x00"
              "AIFF"sv,
              kRiffMask, false, "audio/aiff"},
    Signature{"ID3"sv, {}, false, "audio/mpeg"},
    Signature{"OggS\x00"sv, {}, false, "application/ogg"},
    Signature{"MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"},
    Signature{"RIFF\x00\x00\x00\x00"
              "AVI "sv,
              kRiffMask, false, "video/avi"},
    Signature{"RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, false, "audio/wave"},
};

// Embedded OpenType: anything in the first 34 bytes, then "LP".
bool isEmbeddedOpenType(Bytes input) {
  return input.size() >= 36 && input[34] == 'L' && input[35] == 'P';
}

constexpr std::array kFonts = {
    Signature{"\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    Signature{"OTTO"sv, {}, false, "font/otf"},
    Signature{"ttcf"sv, {}, false, "font/collection"},
    Signature{"wOFF"sv, {}, false, "font/woff"},
    Signature{"wOF2"sv, {}, false, "font/woff2"},
};

constexpr std::array kArchives = {
    Signature{"\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
    Signature{"PK\x03\x04"sv, {}, false, "application/zip"},
    Signature{"Rar \x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
};

uint32_t bigEndian32(Bytes input, size_t at) {
  return uint32_t{input[at]} << 24 | uint32_t{input[at + 1]} << 16 | uint32_t{input[at + 2]} << 8 |
         uint32_t{input[at + 3]};
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool isMp4(Bytes input) {
  if (input.size() < 12) return false;
  const uint32_t boxSize = bigEndian32(input, 0);
  if (input.size() < boxSize || boxSize % 4 != 0) return false;
  if (input.substr(4, 4) != Bytes(reinterpret_cast<const uint8_t*>("ftyp"), 4)) return false;
  const Bytes mp4(reinterpret_cast<const uint8_t*>("mp4"), 3);
  if (input.substr(8, 3) == mp4) return true;
  for (size_t at = 16; at < boxSize; at += 4) {
    if (input.substr(at, 3) == mp4) return true;
  }
  return false;
}

// An EBML header whose DocType element (ID 0x4282) says "webm", within the first 38 bytes.
bool isWebm(Bytes input) {
  if (input.size() < 4 || bigEndian32(input, 0) != 0x1A45DFA3) return false;
  for (size_t at = 4; at + 1 < input.size() && at < 38; ++at) {
    if (input[at] != 0x42 || input[at + 1] != 0x82) continue;
    size_t next = at + 2;
    if (next >= input.size()) break;
    // The element size is a variable-length integer: its length is one more than the number of
    // leading zero bits of its first byte, at most 8.
    size_t sizeLength = 1;
    for (uint8_t mask = 0x80; sizeLength < 8 && (input[next] & mask) == 0; mask >>= 1) ++sizeLength;
    next += sizeLength;
    if (next + 4 >= input.size()) break;
    while (next < input.size() && input[next] == 0x00) ++next;
    return input.substr(next, 4) == Bytes(reinterpret_cast<const uint8_t*>("webm"), 4);
  }
  return false;
}

// MPEG-1 audio layer III frames without an ID3 tag: a valid frame header, and a second one
// where the first frame's size says the next frame begins.
struct Mp3Frame {
  uint32_t bitrate;
  uint32_t sampleRate;
  bool halfScale;  // the standard's version value 1 gives frames of half the size
  bool padded;
};

constexpr std::array<uint32_t, 3> kSampleRates = {44100, 48000, 32000};

std::optional<Mp3Frame> mp3FrameAt(Bytes input, size_t at) {
  if (input.size() < at + 4) return std::nullopt;
  const uint8_t b1 = input[at + 1], b2 = input[at + 2];
  if (input[at] != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const unsigned layer = (b1 & 0x06) >> 1;
  const unsigned bitrateIndex = (b2 & 0xF0) >> 4;
  const unsigned sampleRateIndex = (b2 & 0x0C) >> 2;
  if (layer != 1 || bitrateIndex == 15 || sampleRateIndex == 3) return std::nullopt;
  static constexpr std::array<uint32_t, 15> kMp3Rates = {0,      32000,  40000,  48000,  56000,
                                                         64000,  80000,  96000,  112000, 128000,
                                                         160000, 192000, 224000, 256000, 320000};
  static constexpr std::array<uint32_t, 15> kMp25Rates = {0,     8000,   16000,  24000,  32000,
                                                          40000, 48000,  56000,  64000,  80000,
                                                          96000, 112000, 128000, 144000, 160000};
  const unsigned version = (b1 & 0x18) >> 3;
  return Mp3Frame{((version & 0x01) != 0 ? kMp25Rates : kMp3Rates)[bitrateIndex],
                  kSampleRates[sampleRateIndex], version == 1, (b2 & 0x02) != 0};
}

bool isMp3WithoutId3(Bytes input) {
  const auto frame = mp3FrameAt(input, 0);
  if (!frame) return false;
  const size_t frameSize =
      frame->bitrate * (frame->halfScale ? 72 : 144) / frame->sampleRate + (frame->padded ? 1 : 0);
  if (frameSize < 4 || frameSize > input.size()) return false;
  return mp3FrameAt(input, frameSize).has_value();
}

}  // namespace

std::string_view sniffContentType(std::string_view head) {
  const Bytes input(reinterpret_cast<const uint8_t*>(head.data()),
                    std::min(head.size(), kSniffLength));
  if (isHtml(input)) return "text/html; charset=utf-8";
  if (auto type = firstMatch(input, kScriptable)) return *type;
  if (auto type = firstMatch(input, kTextual)) return *type;
  if (auto type = firstMatch(input, kImages)) return *type;
  if (auto type = firstMatch(input, kAudioVideo)) return *type;
  if (isMp4(input)) return "video/mp4";
  if (isWebm(input)) return "video/webm";
  if (isMp3WithoutId3(input)) return "audio/mpeg";
  if (isEmbeddedOpenType(input)) return "application/vnd.ms-fontobject";
  if (auto type = firstMatch(input, kFonts)) return *type;
  if (auto type = firstMatch(input, kArchives)) return *type;
  for (const uint8_t b : input) {
    if (isBinaryData(b)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace corvane::web
