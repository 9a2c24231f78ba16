#pragma once
// Conversions used to build and take apart protocol lines. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil {

// Decimal, or $ and hexadecimal, after leading blanks, with an optional sign;
// nothing may follow the number. 0 (and valid false) when the text is invalid.
int32_t StrToInt(std::string_view text, bool* valid = nullptr);
std::string IntToStr(int32_t value);
// Up to the first zero byte, at most 255 characters; null gives "".
std::string ZStrToStr(const char* text);
// The text between the first two double quotes, else the text before the first one.
std::string ExtractQuoted(std::string_view text);
uint32_t SwapLong(uint32_t value);
uint16_t SwapWord(uint16_t value);
// a to z become A to Z; every other byte stays.
std::string UpperCase(std::string_view text);
// Cuts a text to the 255 characters of a protocol string.
std::string CutToLine(std::string_view text);

}  // namespace quorvil
