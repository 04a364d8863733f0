/*
 * Turns the text of a .reg file into a RegistryImage and back, and looks up and edits keys and
 * values in that image. Reading goes from bytes to lines (UTF-16 with its mark, otherwise UTF-8),
 * then through a parser that drops what it cannot understand and carries on with the next line.
 * Keys are stored under their case-folded path, with the spelling first seen kept for writing.
 * Path arguments are expected in the canonical form that CanonicalKeyPath returns, since the
 * lookups do not expand root abbreviations.
 */
#include "pal/posix/registry/regFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "pal/posix/base/regularFile.h"
#include "pal/posix/base/winsimRoot.h"
#include "pal/posix/registry/registry.h"
#include "pal/posix/registry/textCodec.h"

namespace pal {
namespace reg {
namespace {

constexpr char16_t kHeader[] = u"Windows Registry Editor Version 5.00";
constexpr char16_t kSeparator = u'\\';
constexpr size_t kDwordDigits = 8;
constexpr size_t kHexLineWidth = 77;  // regedit keeps lines within 80 columns

struct RootName {
  const char16_t* full;
  const char16_t* abbreviation;
};
// Compared with folded text, so both spellings must stay in upper case.
constexpr RootName kRoots[] = {
    {u"HKEY_CLASSES_ROOT", u"HKCR"},  {u"HKEY_CURRENT_USER", u"HKCU"},
    {u"HKEY_LOCAL_MACHINE", u"HKLM"}, {u"HKEY_USERS", u"HKU"},
    {u"HKEY_CURRENT_CONFIG", u"HKCC"},
};

// Folds ASCII letters only and leaves other units as they are. Every name comparison and map key
// here rests on it, so a change would have to reach all of them alike.
char16_t FoldUnit(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

// Carriage return counts as blank because lines are split at the line feed alone; trimming then
// removes the rest of a CR LF pair.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string Trim(const std::u16string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The caller must keep `at` within the text, or the unsigned subtraction wraps round.
bool StartsWithFolded(const std::u16string& text, size_t at, const std::u16string& prefix) {
  if (text.size() - at < prefix.size()) return false;
  return FoldCase(text.substr(at, prefix.size())) == FoldCase(prefix);
}

// Empty parts are kept, so "A\\B" with a doubled separator gives three parts and CanonicalKeyPath
// can refuse it.
std::vector<std::u16string> SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find(kSeparator, start);
    parts.push_back(path.substr(start, end == std::u16string::npos ? end : end - start));
    if (end == std::u16string::npos) return parts;
    start = end + 1;
  }
}

// ---- Decoding the file into lines ----

// One physical line; nullopt when its bytes are not valid text. Text after
// the last line end is not a line: regedit ends every line, so it can only
// be a write cut short, and a cut "dword:0000000a" or hex list would read
// as a different value.
using Line = std::optional<std::u16string>;

// Joins byte pairs with the low byte first, starting at offset, which skips the byte order mark.
// An odd byte at the end is ignored.
std::vector<Line> Utf16Lines(const std::string& bytes, size_t offset) {
  std::u16string text;
  for (size_t i = offset; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                         (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  std::vector<Line> lines;
  std::u16string line;
  for (char16_t c : text) {
    if (c != u'\n') {
      line.push_back(c);
      continue;
    }
    lines.emplace_back(line);
    line.clear();
  }
  for (Line& l : lines) {
    // A NUL makes just its own line invalid; the lines around it are still used.
    if (l->find(u'\0') != std::u16string::npos) l.reset();
  }
  return lines;
}

std::vector<Line> Utf8Lines(const std::string& bytes, size_t offset) {
  std::vector<Line> lines;
  size_t start = offset;
  while (start < bytes.size()) {
    // Searching the raw bytes is enough, because in UTF-8 the byte of a line feed does not occur
    // inside a longer sequence.
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    std::u16string line;
    std::string raw = bytes.substr(start, end - start);
    bool valid = raw.find('\0') == std::string::npos && Utf8ToUtf16(raw, line);
    lines.push_back(valid ? Line(line) : std::nullopt);
    start = end + 1;
  }
  return lines;
}

// FF FE selects UTF-16. Without it the text is taken as UTF-8, and the mark EF BB BF is skipped if
// present, as it would otherwise spoil the header comparison.
std::vector<Line> DecodeLines(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return Utf16Lines(bytes, 2);
  }
  bool utf8Bom = bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF &&
                 static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF;
  return Utf8Lines(bytes, utf8Bom ? 3 : 0);
}

// ---- Parsing value lines ----

// A quoted text starting at text[at] == '"', with regedit's two escapes
// \\ and \". Sets `at` past the closing quote.
bool ParseQuoted(const std::u16string& text, size_t& at, std::u16string& out) {
  // On failure `at` keeps its value, but out may hold part of the text.
  if (at >= text.size() || text[at] != u'"') return false;
  out.clear();
  for (size_t i = at + 1; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'"') {
      at = i + 1;
      return true;
    }
    if (c == u'\\') {
      if (++i >= text.size()) return false;
      if (text[i] != u'\\' && text[i] != u'"') return false;
      c = text[i];
    }
    out.push_back(c);
  }
  return false;
}

// "xx,xx,..." with two hex digits per byte; empty text is no bytes.
bool ParseHexList(const std::u16string& text, std::vector<uint8_t>& out) {
  // Every comma must be followed by another byte: "0a,ff" gives 10 and 255, while "0a," ends in an
  // empty item and fails.
  out.clear();
  std::u16string list = Trim(text);
  if (list.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = list.find(u',', start);
    std::u16string item = Trim(list.substr(start, end == std::u16string::npos ? end : end - start));
    if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
    out.push_back(static_cast<uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

// Takes one to maxDigits digits, so with the limit of 8 the result cannot overflow a DWORD. "1f"
// gives 1 * 16 + 15 = 31.
bool ParseHexNumber(const std::u16string& text, size_t maxDigits, DWORD& out) {
  if (text.empty() || text.size() > maxDigits) return false;
  out = 0;
  for (char16_t c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    out = out * 16 + static_cast<DWORD>(digit);
  }
  return true;
}

// Builds the stored form of a string, low byte first and with a two-byte terminator: "A" becomes
// 41 00 00 00.
std::vector<uint8_t> StringBytes(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// A broken value is neither set nor deleted, so one of the same name read earlier stays as it was.
enum class DataKind { kValue, kDelete, kBroken };

// The data after '=': "text", dword:, hex:, hex(N):, or - (delete).
DataKind ParseData(const std::u16string& text, RegValue& value) {
  std::u16string data = Trim(text);
  if (data == u"-") return DataKind::kDelete;
  if (!data.empty() && data[0] == u'"') {
    size_t at = 0;
    std::u16string content;
    // Anything left after the closing quote makes the whole value broken, not just the extra text.
    if (!ParseQuoted(data, at, content) || at != data.size()) return DataKind::kBroken;
    value.type = REG_SZ;
    value.data = StringBytes(content);
    return DataKind::kValue;
  }
  if (StartsWithFolded(data, 0, u"dword:")) {
    DWORD number = 0;
    if (!ParseHexNumber(data.substr(6), kDwordDigits, number)) return DataKind::kBroken;
    value.type = REG_DWORD;
    // Stored low byte first whatever the host's order: dword:0000000a becomes 0a 00 00 00.
    value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                  static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return DataKind::kValue;
  }
  if (StartsWithFolded(data, 0, u"hex:")) {
    value.type = REG_BINARY;
    return ParseHexList(data.substr(4), value.data) ? DataKind::kValue : DataKind::kBroken;
  }
  if (StartsWithFolded(data, 0, u"hex(")) {
    // For "hex(7):41,00" close is 5, so the type is the one digit from position 4 and the list
    // starts at 7. The type is taken as it stands, known or not.
    size_t close = data.find(u"):", 4);
    if (close == std::u16string::npos) return DataKind::kBroken;
    if (!ParseHexNumber(data.substr(4, close - 4), kDwordDigits, value.type)) {
      return DataKind::kBroken;
    }
    return ParseHexList(data.substr(close + 2), value.data) ? DataKind::kValue : DataKind::kBroken;
  }
  return DataKind::kBroken;
}

bool IsHexData(const std::u16string& data) {
  std::u16string trimmed = Trim(data);
  return StartsWithFolded(trimmed, 0, u"hex:") || StartsWithFolded(trimmed, 0, u"hex(");
}

// ---- The parser ----

class Parser {
 public:
  explicit Parser(std::vector<Line> lines) : lines(std::move(lines)) {}

  RegistryImage Run() {
    // The header must match exactly, including case; otherwise the image stays empty. The image is
    // a member, so it needs the explicit move to avoid a copy, and Run can be used only once.
    if (lines.empty() || !lines[0] || Trim(*lines[0]) != kHeader) return std::move(image);
    // The index is a member because JoinContinuations moves it over the lines it has taken in.
    for (index = 1; index < lines.size(); ++index) ParseLine();
    return std::move(image);
  }

 private:
  void ParseLine() {
    if (!lines[index]) {
      // Undecodable bytes: as bad as any other unknown line.
      current = nullptr;
      return;
    }
    std::u16string line = Trim(*lines[index]);
    if (line.empty() || line[0] == u';') return;
    if (line[0] == u'[') return ParseKeyLine(line);
    if (line[0] == u'"' || line[0] == u'@') return ParseValueLine(line);
    // Perhaps a key line that lost its bracket: what follows it must not be
    // taken for values of the key before.
    current = nullptr;
  }

  void ParseKeyLine(const std::u16string& line) {
    // Cleared before any check, so that values after a malformed or deleting key line are dropped
    // and do not land in the previous key.
    current = nullptr;
    if (line.back() != u']') return;
    std::u16string inner = line.substr(1, line.size() - 2);
    bool deletion = !inner.empty() && inner[0] == u'-';
    // Abbreviated roots are refused in a file: [HKLM\A] yields an empty path and its values are
    // ignored.
    std::u16string path = CanonicalKeyPath(deletion ? inner.substr(1) : inner, false);
    if (path.empty()) return;
    if (deletion) {
      // With current already null, the deletion cannot leave it pointing at an erased key.
      image.DeleteKey(path);
      return;
    }
    current = &image.AddKey(path);
  }

  void ParseValueLine(const std::u16string& first) {
    RegValue value;
    size_t at = 0;
    // The name stays empty for @, which is how the default value is stored.
    if (first[0] == u'@') {
      at = 1;
    } else if (!ParseQuoted(first, at, value.name)) {
      return;
    }
    while (at < first.size() && IsBlank(first[at])) ++at;
    if (at >= first.size() || first[at] != u'=') return;
    std::u16string data = first.substr(at + 1);
    // Joining comes before the check for a current key, so the continuation lines of a value that
    // will be dropped are consumed along with it.
    if (IsHexData(data) && !JoinContinuations(data)) return;
    if (current == nullptr) return;
    DataKind kind = ParseData(data, value);
    if (kind == DataKind::kDelete) RegistryImage::DeleteValue(*current, value.name);
    if (kind == DataKind::kValue) RegistryImage::SetValue(*current, std::move(value));
  }

  // A hex list ending in a backslash goes on in the next line, which then
  // starts with hex digits; anything else there ends the value as broken
  // and is read as a line of its own.
  bool JoinContinuations(std::u16string& data) {
    // "hex:01,\" followed by "  02" becomes "hex:01,02": the backslash goes, the comma stays and
    // the next line is trimmed. On failure the index still stands before the offending line, so
    // ParseLine sees that line next.
    data = Trim(data);
    while (!data.empty() && data.back() == kSeparator) {
      data.pop_back();
      size_t next = index + 1;
      if (next >= lines.size() || !lines[next]) return false;
      std::u16string more = Trim(*lines[next]);
      if (more.empty() || HexDigit(more[0]) < 0) return false;
      data += more;
      index = next;
    }
    return true;
  }

  std::vector<Line> lines;
  size_t index = 0;
  RegistryImage image;
  RegKey* current = nullptr;  // values go here; null after a bad key line
};

// ---- Writing ----

void AppendQuoted(std::u16string& out, const std::u16string& text) {
  // Adds the two escapes that ParseQuoted removes: a\b is written as "a\\b".
  out.push_back(u'"');
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
}

// A REG_SZ that a quoted text can hold: one terminator, at the end.
bool IsPlainString(const RegValue& value, std::u16string& text) {
  // Data of odd length, without a final terminator or with a NUL inside is refused here, and
  // AppendValue then writes it as hex with its type, which keeps the exact bytes.
  if (value.type != REG_SZ || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  text.clear();
  for (size_t i = 0; i + 2 < value.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    if (c == 0) return false;
    text.push_back(c);
  }
  return value.data[value.data.size() - 2] == 0 && value.data.back() == 0;
}

void AppendHex(std::u16string& out, const std::u16string& prefix, const std::vector<uint8_t>& data) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string line = prefix;
  for (size_t i = 0; i < data.size(); ++i) {
    bool last = i + 1 == data.size();
    line.push_back(kDigits[data[i] >> 4]);
    line.push_back(kDigits[data[i] & 0xF]);
    // The last byte gets neither comma nor backslash. Empty data never enters the loop and leaves
    // the bare prefix, which ParseHexList reads as no bytes.
    if (last) break;
    line.push_back(u',');
    // Each further byte takes three units. A continuation line starts with two blanks, so after 24
    // bytes it has 74 and one more fits; after 25 it has 77 and breaks, making 78 with the
    // backslash.
    if (line.size() + 3 > kHexLineWidth) {
      out += line + u"\\\r\n";
      line = u"  ";
    }
  }
  out += line;
}

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

void AppendValue(std::u16string& out, const RegValue& value) {
  std::u16string head;
  if (value.name.empty()) {
    head.push_back(u'@');
  } else {
    AppendQuoted(head, value.name);
  }
  head.push_back(u'=');
  std::u16string text;
  char buffer[32];
  if (IsPlainString(value, text)) {
    AppendQuoted(head, text);
    out += head;
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    // The top byte is widened first, because shifting a byte of 0x80 or more by 24 as a signed int
    // would overflow.
    DWORD number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                   (static_cast<DWORD>(value.data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
    out += head + Ascii(buffer);
  } else if (value.type == REG_BINARY) {
    AppendHex(out, head + u"hex:", value.data);
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    AppendHex(out, head + Ascii(buffer), value.data);
  }
  out += u"\r\n";
}

}  // namespace

std::u16string FoldCase(const std::u16string& text) {
  std::u16string folded = text;
  for (char16_t& c : folded) c = FoldUnit(c);
  return folded;
}

// Replaces the root by its full upper-case name and keeps the spelling of the rest: hkey_users\Abc
// becomes HKEY_USERS\Abc, and HKU\Abc does too if abbreviations are allowed. An empty result means
// an unknown root or an empty part, such as a trailing backslash leaves.
std::u16string CanonicalKeyPath(const std::u16string& path, bool allowAbbreviations) {
  std::vector<std::u16string> parts = SplitPath(path);
  for (const std::u16string& part : parts) {
    if (part.empty()) return std::u16string();
  }
  std::u16string root = FoldCase(parts[0]);
  for (const RootName& name : kRoots) {
    bool match = root == name.full || (allowAbbreviations && root == name.abbreviation);
    if (!match) continue;
    std::u16string canonical = name.full;
    for (size_t i = 1; i < parts.size(); ++i) canonical += kSeparator + parts[i];
    return canonical;
  }
  return std::u16string();
}

const RegKey* RegistryImage::FindKey(const std::u16string& path) const {
  auto it = keys.find(FoldCase(path));
  return it == keys.end() ? nullptr : &it->second;
}

// A key also exists when only something below it is stored, as a file may list A\B\C without A\B.
// Text without a separator is taken for a root unchecked, so the path must be canonical.
bool RegistryImage::KeyExists(const std::u16string& path) const {
  std::u16string folded = FoldCase(path);
  if (folded.find(kSeparator) == std::u16string::npos) return true;  // a root
  if (keys.count(folded) != 0) return true;
  // The separator in the prefix keeps A\BC from counting as a child of A\B. Since the map is
  // ordered, the first entry at or after the prefix settles the question.
  std::u16string prefix = folded + kSeparator;
  auto it = keys.lower_bound(prefix);
  return it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The result points into the image, so it must not be kept across changes to that key.
const RegValue* RegistryImage::FindValue(const std::u16string& path,
                                         const std::u16string& name) const {
  const RegKey* key = FindKey(path);
  if (key == nullptr) return nullptr;
  std::u16string folded = FoldCase(name);
  for (const RegValue& value : key->values) {
    if (FoldCase(value.name) == folded) return &value;
  }
  return nullptr;
}

// Returns the existing key with its values if there is one, so a key listed twice in a file is
// merged under its first spelling.
RegKey& RegistryImage::AddKey(const std::u16string& path) {
  auto inserted = keys.try_emplace(FoldCase(path));
  if (inserted.second) inserted.first->second.path = path;
  return inserted.first->second;
}

void RegistryImage::DeleteKey(const std::u16string& path) {
  std::u16string folded = FoldCase(path);
  // The key is erased apart from its subkeys because they need not be neighbours: "A\B 2" sorts
  // between A\B and A\B\C, as a blank comes before the backslash.
  keys.erase(folded);
  std::u16string prefix = folded + kSeparator;
  auto it = keys.lower_bound(prefix);
  while (it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    // erase returns the following entry; the old iterator is no longer valid.
    it = keys.erase(it);
  }
}

// Overwrites in place, so a repeated value keeps its position and first spelling while the last
// data wins.
void RegistryImage::SetValue(RegKey& key, RegValue value) {
  std::u16string folded = FoldCase(value.name);
  for (RegValue& existing : key.values) {
    if (FoldCase(existing.name) != folded) continue;
    existing.type = value.type;
    existing.data = std::move(value.data);
    return;
  }
  key.values.push_back(std::move(value));
}

void RegistryImage::DeleteValue(RegKey& key, const std::u16string& name) {
  std::u16string folded = FoldCase(name);
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (FoldCase(it->name) == folded) {
      key.values.erase(it);
      return;
    }
  }
}

RegistryImage ParseRegFile(const std::string& bytes) { return Parser(DecodeLines(bytes)).Run(); }

// Writes UTF-16 with its mark, low byte first, and the keys in the order of the image's map. Every
// line gets its line end, the last one too, since the reader discards an unfinished line.
std::string SerializeRegFile(const RegistryImage& image) {
  std::u16string text = kHeader;
  text += u"\r\n\r\n";
  for (const auto& entry : image.Keys()) {
    text += u"[" + entry.second.path + u"]\r\n";
    for (const RegValue& value : entry.second.values) AppendValue(text, value);
    text += u"\r\n";
  }
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::string RegistryFilePath() { return WinsimRoot() + "/registry.reg"; }

// A file that cannot be read, or is not a regular file, reads as empty.
std::string ReadRegistryFile() { return ReadRegularFileOrEmpty(RegistryFilePath()); }

}  // namespace reg
}  // namespace pal
