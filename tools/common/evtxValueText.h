// The values of binary XML as the text of the event's XML renders them:
// integers, reals, hexadecimal, GUIDs, SIDs, FILETIME and SYSTEMTIME, and
// arrays of them, appended to any sink of UTF-16 units (push_back). For the
// reader's own files only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tools/common/evtxFormat.h"

namespace evtx {
namespace detail {

// Takes a NUL-terminated string and widens it byte by byte, which is right for ASCII alone: a byte
// above 0x7F would not become the character it stands for in UTF-8.
template <typename Sink>
void AppendAscii(Sink& sink, const char* text) {
  for (; *text != '\0'; ++text) sink.push_back(static_cast<char16_t>(*text));
}

// Besides push_back, the sink must offer append(pointer, count), used here and by AppendHexDigits;
// AppendScalarValue also needs its AppendUnits.
template <typename Sink>
void AppendUnsigned(Sink& sink, uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the buffer cannot
  // overflow.
  constexpr size_t kDigits = 20;
  char16_t digits[kDigits];
  size_t at = kDigits;
  // Digits come out lowest first, so the buffer fills from its end. The test stands at the bottom
  // so that 0 still writes one digit.
  do {
    digits[--at] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  sink.append(digits + at, kDigits - at);
}

template <typename Sink>
void AppendSigned(Sink& sink, int64_t value) {
  if (value < 0) {
    sink.push_back(u'-');
    // Negating as unsigned avoids the overflow that -value has for the smallest int64_t; that
    // value becomes 9223372036854775808 here and prints correctly after the minus sign.
    AppendUnsigned(sink, 0 - static_cast<uint64_t>(value));
    return;
  }
  AppendUnsigned(sink, static_cast<uint64_t>(value));
}

inline constexpr char kLowerHex[] = "0123456789abcdef";
inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Writes exactly `digits` digits with leading zeros, filling from the right; higher digits that do
// not fit are dropped. The count must not exceed 16, the size of the local buffer, and nothing
// checks it.
template <typename Sink>
void AppendHexDigits(Sink& sink, uint64_t value, int digits, const char* alphabet) {
  constexpr int kMaxDigits = 16;
  char16_t text[kMaxDigits];
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    text[i] = static_cast<char16_t>(alphabet[value & 0xF]);
  }
  sink.append(text, static_cast<size_t>(digits));
}

// The width is fixed by the caller, not by the value: 0x1F with 8 digits becomes 0x0000001f. Lower
// case here, while GUIDs and binary data use upper case.
template <typename Sink>
void AppendHex(Sink& sink, uint64_t value, int digits) {
  sink.push_back(u'0');
  sink.push_back(u'x');
  AppendHexDigits(sink, value, digits, kLowerHex);
}

// Needs 16 readable bytes. The first three fields are printed as numbers of 4, 2 and 2 bytes, the
// last eight bytes one by one in stored order.
template <typename Sink>
void AppendGuid(Sink& sink, const uint8_t* g) {
  sink.push_back(u'{');
  AppendHexDigits(sink, Field<uint32_t>(g, 0), 8, kUpperHex);
  sink.push_back(u'-');
  AppendHexDigits(sink, Field<uint16_t>(g, 4), 4, kUpperHex);
  sink.push_back(u'-');
  AppendHexDigits(sink, Field<uint16_t>(g, 6), 4, kUpperHex);
  sink.push_back(u'-');
  for (size_t i = 8; i < 16; ++i) {
    // Splits the last eight bytes into the usual groups of two and six.
    if (i == 10) sink.push_back(u'-');
    AppendHexDigits(sink, g[i], 2, kUpperHex);
  }
  sink.push_back(u'}');
}

// S-revision-authority-subauthority...; false when the bytes are no SID.
template <typename Sink>
bool AppendSid(Sink& sink, const uint8_t* sid, size_t size) {
  constexpr size_t kSidHeader = 8;
  if (size < kSidHeader) return false;
  // The second byte counts the 32-bit subauthorities. With a count of 2 the value needs 8 + 4 * 2
  // = 16 bytes; bytes beyond that are ignored. Both size checks come before the first push_back,
  // so a refused SID leaves nothing in the sink.
  const size_t count = sid[1];
  if (size < kSidHeader + 4 * count) return false;
  uint64_t authority = 0;
  // The authority is six bytes with the highest first, unlike the other numbers here, so it is put
  // together by hand: 00 00 00 00 00 05 gives 5.
  for (size_t i = 2; i < kSidHeader; ++i) authority = (authority << 8) | sid[i];
  sink.push_back(u'S');
  sink.push_back(u'-');
  AppendUnsigned(sink, sid[0]);
  sink.push_back(u'-');
  AppendUnsigned(sink, authority);
  for (size_t i = 0; i < count; ++i) {
    sink.push_back(u'-');
    AppendUnsigned(sink, Field<uint32_t>(sid, kSidHeader + 4 * i));
  }
  return true;
}

// Always writes two characters: 7 becomes 07, and of a larger number only the last two digits
// remain, so 123 becomes 23.
template <typename Sink>
void AppendTwoDigits(Sink& sink, unsigned value) {
  sink.push_back(static_cast<char16_t>('0' + value / 10 % 10));
  sink.push_back(static_cast<char16_t>('0' + value % 10));
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian), by Howard
// Hinnant's civil_from_days ("chrono-Compatible Low-Level Date Algorithms").
inline void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of its
  // year and needs no special case. For 1970-01-01 (days 0) this gives 719468, hence era 4 and day
  // 135080 of that era.
  days += 719468;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // days, so the day within the era stays between 0 and 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. Day 135080 gives (135080 - 92 + 3 - 0) / 365 =
  // 369, and the next line then gives day 306 of that year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 gives 1532 / 153 = 10, which is January, and day 1.
  // January and February belong to the next civil year, so the year is 369 + 4 * 400 + 1 = 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

// The last FILETIME with a four-digit year: 9999-12-31T23:59:59.9999999.
inline constexpr uint64_t kLastRenderableFiletime =
    static_cast<uint64_t>(kLastRenderableSecond + kFiletimeEpochTo1970 + 1) *
        kFiletimeTicksPerSecond -
    1;

// FILETIME as YYYY-MM-DDTHH:MM:SS.fffffffffZ; a later one as libevtx
// writes it, its two halves in hexadecimal: "(0xhigh 0xlow)".
template <typename Sink>
void AppendFiletime(Sink& sink, uint64_t filetime) {
  if (filetime > kLastRenderableFiletime) {
    constexpr int kHalfDigits = 8;
    sink.push_back(u'(');
    AppendHex(sink, filetime >> 32, kHalfDigits);
    sink.push_back(u' ');
    AppendHex(sink, filetime & 0xFFFFFFFF, kHalfDigits);
    sink.push_back(u')');
    return;
  }
  const int64_t seconds =
      static_cast<int64_t>(filetime / kFiletimeTicksPerSecond) - kFiletimeEpochTo1970;
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const int64_t inDay = seconds - days * 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  AppendUnsigned(sink, static_cast<uint64_t>(year));
  sink.push_back(u'-');
  AppendTwoDigits(sink, month);
  sink.push_back(u'-');
  AppendTwoDigits(sink, day);
  sink.push_back(u'T');
  AppendTwoDigits(sink, static_cast<unsigned>(inDay / 3600));
  sink.push_back(u':');
  AppendTwoDigits(sink, static_cast<unsigned>(inDay / 60 % 60));
  sink.push_back(u':');
  AppendTwoDigits(sink, static_cast<unsigned>(inDay % 60));
  sink.push_back(u'.');
  uint64_t fraction = filetime % kFiletimeTicksPerSecond;
  char digits[7];
  for (int i = 6; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  for (char d : digits) sink.push_back(static_cast<char16_t>(d));
  // Nanoseconds, as libevtx and Event Viewer's XML write them.
  sink.push_back(u'0');
  sink.push_back(u'0');
  sink.push_back(u'Z');
}

inline bool IsLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The fields of a SYSTEMTIME (year, month, weekday, day, hour, minute,
// second, milliseconds) make a date libevtx writes: a year of four digits
// at most, every field in its range, the day within its month.
inline bool SystemTimeInRange(const uint8_t* t) {
  const unsigned year = Field<uint16_t>(t, 0);
  const unsigned month = Field<uint16_t>(t, 2);
  const unsigned day = Field<uint16_t>(t, 6);
  return year <= 9999 && month >= 1 && month <= 12 && Field<uint16_t>(t, 4) <= 6 && day >= 1 &&
         day <= DaysInMonth(year, month) && Field<uint16_t>(t, 8) <= 23 &&
         Field<uint16_t>(t, 10) <= 59 && Field<uint16_t>(t, 12) <= 59 &&
         Field<uint16_t>(t, 14) <= 999;
}

// SYSTEMTIME as YYYY-MM-DDTHH:MM:SS.mmmZ. One out of range is written as
// libevtx writes it: its eight fields in hexadecimal, each divided by four
// (a quirk of libevtx, kept so that the two readers agree).
template <typename Sink>
void AppendSystemTime(Sink& sink, const uint8_t* t) {
  constexpr size_t kFields = 8;
  if (!SystemTimeInRange(t)) {
    sink.push_back(u'(');
    for (size_t i = 0; i < kFields; ++i) {
      if (i != 0) sink.push_back(u' ');
      AppendHex(sink, Field<uint16_t>(t, 2 * i) / 4u, 4);
    }
    sink.push_back(u')');
    return;
  }
  const unsigned year = Field<uint16_t>(t, 0);
  AppendTwoDigits(sink, year / 100);
  AppendTwoDigits(sink, year % 100);
  sink.push_back(u'-');
  AppendTwoDigits(sink, Field<uint16_t>(t, 2));
  sink.push_back(u'-');
  AppendTwoDigits(sink, Field<uint16_t>(t, 6));
  sink.push_back(u'T');
  AppendTwoDigits(sink, Field<uint16_t>(t, 8));
  sink.push_back(u':');
  AppendTwoDigits(sink, Field<uint16_t>(t, 10));
  sink.push_back(u':');
  AppendTwoDigits(sink, Field<uint16_t>(t, 12));
  sink.push_back(u'.');
  const unsigned ms = Field<uint16_t>(t, 14);
  sink.push_back(static_cast<char16_t>('0' + ms / 100));
  AppendTwoDigits(sink, ms % 100);
  sink.push_back(u'Z');
}

// A floating-point value as libevtx writes it: seven significant digits
// in exponent form with three exponent digits ("1.500000e+000"). It
// scales the value into [1, 10), adds half a unit of the last digit and
// cuts the digits off without carrying, so 9.9999999 becomes
// ":.000000e+000". NaN and either infinity are "NaN" and "Inf".
template <typename Sink>
void AppendReal(Sink& sink, double value) {
  constexpr int kFractionDigits = 6;
  constexpr double kHalfLastDigit = 5e-7;
  constexpr int kExponentDigits = 3;
  if (std::isnan(value) || std::isinf(value)) {
    AppendAscii(sink, std::isnan(value) ? "NaN" : "Inf");
    return;
  }
  if (std::signbit(value)) {
    sink.push_back(u'-');
    value = -value;
  }
  int exponent = 0;
  if (value != 0) {
    for (; value >= 10; ++exponent) value /= 10;
    for (; value < 1; --exponent) value *= 10;
  }
  value += kHalfLastDigit;
  for (int i = 0; i <= kFractionDigits; ++i) {
    const int digit = static_cast<int>(value);
    sink.push_back(static_cast<char16_t>(u'0' + digit));
    if (i == 0) sink.push_back(u'.');
    value = (value - digit) * 10;
  }
  sink.push_back(u'e');
  sink.push_back(exponent < 0 ? u'-' : u'+');
  unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  char16_t digits[kExponentDigits];
  for (int i = kExponentDigits - 1; i >= 0; --i, magnitude /= 10) {
    digits[i] = static_cast<char16_t>(u'0' + magnitude % 10);
  }
  sink.append(digits, kExponentDigits);
}

inline bool IsSignedInteger(uint8_t type) {
  return type == kInt8 || type == kInt16 || type == kInt32 || type == kInt64;
}

// An integer as libevtx reads it: as wide as the value is stored (1, 2, 4
// or 8 bytes), signed or not as its type says; another size takes the
// type's own width. False when the bytes are too few.
inline bool IntegerValue(uint8_t type, const uint8_t* bytes, size_t size, uint64_t* value) {
  size_t width = size;
  // A stored size of 1, 2, 4 or 8 wins over the type: one byte 0xFF typed kInt32 reads as -1.
  // Three bytes typed kInt16 use the first two, three bytes typed kInt32 are refused, and so is an
  // empty value of whatever type.
  if (width != 1 && width != 2 && width != 4 && width != 8) {
    width = (type == kInt8 || type == kUInt8)     ? 1
            : (type == kInt16 || type == kUInt16) ? 2
            : (type == kInt32 || type == kUInt32) ? 4
                                                  : 8;
    if (size < width) return false;
  }
  const bool sign = IsSignedInteger(type);
  // Signed values are sign-extended to 64 bits, so a caller can cast the result back to int64_t:
  // the byte 0xFE becomes 0xFFFFFFFFFFFFFFFE, or -2. At full width there is nothing to extend, so
  // the default case ignores the sign.
  switch (width) {
    case 1:
      *value = sign ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(bytes[0])))
                    : bytes[0];
      return true;
    case 2:
      *value = sign ? static_cast<uint64_t>(static_cast<int64_t>(Field<int16_t>(bytes, 0)))
                    : Field<uint16_t>(bytes, 0);
      return true;
    case 4:
      *value = sign ? static_cast<uint64_t>(static_cast<int64_t>(Field<int32_t>(bytes, 0)))
                    : Field<uint32_t>(bytes, 0);
      return true;
    default:
      *value = Field<uint64_t>(bytes, 0);
      return true;
  }
}

// U+FEFF, or its bytes the other way round.
inline bool IsByteOrderMark(uint16_t unit) { return unit == 0xFEFF || unit == 0xFFFE; }

// Windows-1252's characters for 0x80-0x9F, where it differs from
// Latin-1; U+FFFD for the five it leaves undefined. libevtx reads ANSI
// strings in this code page.
inline constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

inline char16_t AnsiCharacter(uint8_t byte) {
  constexpr uint8_t kFirstDiffering = 0x80;
  constexpr uint8_t kLastDiffering = 0x9F;
  if (byte < kFirstDiffering || byte > kLastDiffering) return byte;
  return kWindows1252High[byte - kFirstDiffering];
}

// One value of a simple type at bytes (size bytes); a fixed-size type
// takes its first bytes, as libevtx does; false when they are too few.
template <typename Sink>
bool AppendScalarValue(Sink& sink, uint8_t type, const uint8_t* bytes, size_t size) {
  switch (type) {
    case kNull:
      return true;
    case kString: {
      // libevtx takes a byte-order mark before the text as no part of it.
      size_t units = size / 2;
      if (units > 0 && IsByteOrderMark(Field<uint16_t>(bytes, 0))) {
        bytes += 2;
        --units;
      }
      sink.AppendUnits(bytes, units);
      return true;
    }
    case kAnsiString:
      for (size_t i = 0; i < size; ++i) sink.push_back(AnsiCharacter(bytes[i]));
      return true;
    case kInt8:
    case kInt16:
    case kInt32:
    case kInt64:
    case kUInt8:
    case kUInt16:
    case kUInt32:
    case kUInt64: {
      uint64_t value = 0;
      if (!IntegerValue(type, bytes, size, &value)) return false;
      if (type == kInt8 || type == kInt16 || type == kInt32 || type == kInt64) {
        AppendSigned(sink, static_cast<int64_t>(value));
      } else {
        AppendUnsigned(sink, value);
      }
      return true;
    }
    case kReal32:
    case kReal64:
      // Read as wide as the value is stored, whatever the type says.
      if (size == 4) {
        AppendReal(sink, static_cast<double>(Field<float>(bytes, 0)));
      } else if (size == 8) {
        AppendReal(sink, Field<double>(bytes, 0));
      } else {
        return false;
      }
      return true;
    case kBool: {
      // As wide as it is stored, as an integer would be.
      if (size != 1 && size != 2 && size != 4 && size != 8) return false;
      uint64_t value = 0;
      IntegerValue(kUInt64, bytes, size, &value);
      AppendAscii(sink, value != 0 ? "true" : "false");
      return true;
    }
    case kBinary:
      for (size_t i = 0; i < size; ++i) AppendHexDigits(sink, bytes[i], 2, kUpperHex);
      return true;
    case kGuid:
      if (size < 16) return false;
      AppendGuid(sink, bytes);
      return true;
    case kSizeT:
      if (size == 4) {
        AppendUnsigned(sink, Field<uint32_t>(bytes, 0));
      } else if (size == 8) {
        AppendUnsigned(sink, Field<uint64_t>(bytes, 0));
      } else {
        return false;
      }
      return true;
    case kHexInt32:
    case kHexInt64:
      // Written as wide as the value is stored, whatever the type says.
      if (size >= 8) {
        AppendHex(sink, Field<uint64_t>(bytes, 0), 16);
      } else if (size >= 4) {
        AppendHex(sink, Field<uint32_t>(bytes, 0), 8);
      } else if (size >= 2) {
        AppendHex(sink, Field<uint16_t>(bytes, 0), 4);
      } else if (size == 1) {
        AppendHex(sink, bytes[0], 2);
      } else {
        return false;
      }
      return true;
    case kFileTime:
      if (size < 8) return false;
      AppendFiletime(sink, Field<uint64_t>(bytes, 0));
      return true;
    case kSysTime:
      if (size < 16) return false;
      AppendSystemTime(sink, bytes);
      return true;
    case kSid:
      return AppendSid(sink, bytes, size);
    default:
      return false;
  }
}

// Width of one array item, with or without the array flag. Zero means that the type has no fixed
// width here, and ForEachItem refuses such arrays. The real types have a width although
// AppendScalarValue does not write them, so an array of them divides but still fails in
// AppendValue if it has items.
inline size_t ElementSize(uint8_t type) {
  switch (type & ~kArrayFlag) {
    case kInt8:
    case kUInt8:
      return 1;
    case kInt16:
    case kUInt16:
      return 2;
    case kInt32:
    case kUInt32:
    case kReal32:
    case kBool:
    case kHexInt32:
      return 4;
    case kInt64:
    case kUInt64:
    case kReal64:
    case kFileTime:
    case kHexInt64:
      return 8;
    case kGuid:
    case kSysTime:
      return 16;
    default:
      return 0;
  }
}

// The items of an array value, each as (bytes, size) to `each`; false
// when the value does not divide into its items.
template <typename Each>
bool ForEachItem(uint8_t type, const uint8_t* bytes, size_t size, Each each) {
  const uint8_t element = type & ~kArrayFlag;
  if (element == kString || element == kAnsiString) {
    // Strings end at a NUL unit; the last may lack it.
    const size_t unit = element == kString ? 2 : 1;
    const size_t units = size / unit;
    size_t start = 0;
    for (size_t i = 0; i < units; ++i) {
      if (bytes[unit * i] != 0 || bytes[unit * i + unit - 1] != 0) continue;
      each(element, bytes + unit * start, unit * (i - start));
      start = i + 1;
    }
    if (start < units) each(element, bytes + unit * start, unit * (units - start));
    return true;
  }
  const size_t step = ElementSize(element);
  if (step == 0 || size % step != 0) return false;
  for (size_t at = 0; at < size; at += step) each(element, bytes + at, step);
  return true;
}

// Any value other than binary XML; arrays are written comma-separated.
template <typename Sink>
bool AppendValue(Sink& sink, uint8_t type, const uint8_t* bytes, size_t size) {
  if ((type & kArrayFlag) == 0) return AppendScalarValue(sink, type, bytes, size);
  bool first = true;
  bool fits = true;
  const bool divides =
      ForEachItem(type, bytes, size, [&](uint8_t element, const uint8_t* item, size_t itemSize) {
        if (!first) sink.push_back(u',');
        first = false;
        // The call stands before `&& fits` so that the later items are still written after one has
        // failed. The sink then holds partial text, commas included, which the caller must discard
        // when the result is false.
        fits = AppendScalarValue(sink, element, item, itemSize) && fits;
      });
  return divides && fits;
}

// A range test, so it relies on the integer type codes lying together from kInt8 to kUInt64.
inline bool IsInteger(uint8_t type) { return type >= kInt8 && type <= kUInt64; }

inline bool IsStringArray(uint8_t type) {
  return type == (kString | kArrayFlag) || type == (kAnsiString | kArrayFlag);
}

}  // namespace detail
}  // namespace evtx
