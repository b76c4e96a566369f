/*
 * Turns the raw bytes of names and paths into text that can be printed, put into JSON or lined up
 * in columns. Shown asks Utf8Length whether a whole character stands at a position, copies it if
 * so, and has AppendEscaped spell out what may not pass. Padding comes after that step: PaddedTo
 * counts with ShownWidth, which expects text that Shown has made.
 */
#include "names.h"

#include <cstdint>
#include <cstdio>

namespace daruze::tools {
namespace {

void AppendEscaped(uint8_t byte, std::string& out) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  out += text;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F a
    // surrogate; F0 and F4 narrow the range likewise.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off by the end of the text gives 0 before
  // byte(1) could read past it.
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<uint8_t>(text[at]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) AppendEscaped(lead, out); else out += static_cast<char>(lead);
      ++at;
      continue;
    }
    const size_t length = Utf8Length(text, at);
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool control = length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) <= 0x9F;
    // A malformed sequence gives up one byte only, and the bytes after it are judged afresh: E2 82
    // 41 comes out as \xe2\x82A.
    if (length == 0 || control) {
      for (size_t i = 0; i < (control ? 2 : 1); ++i) AppendEscaped(static_cast<uint8_t>(text[at + i]), out);
      at += control ? 2 : 1;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string Latin1Text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Byte E9 becomes C3 A9: its top two bits go into the first byte, its low six into the
      // second.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

size_t ShownWidth(std::string_view shown) {
  size_t width = 0;
  for (char c : shown) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

std::string PaddedTo(std::string_view shown, size_t width) {
  std::string padded(shown);
  const size_t used = ShownWidth(shown);
  // Text already wider is returned whole, and the test keeps the unsigned subtraction from
  // wrapping.
  if (used < width) padded.append(width - used, ' ');
  return padded;
}

}  // namespace daruze::tools
