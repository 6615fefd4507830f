#include "profile/profile_text_edit.h"

#include <cstring>

#include "base/ascii_case.h"

namespace {

// The file's text as the system reads it: single bytes, or UTF-16 units
// low byte first after UTF-16's byte-order mark. Positions count units.
struct Text {
  const char* bytes;
  std::size_t units;
  std::size_t width;  // bytes a unit takes

  char16_t At(std::size_t i) const {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes) + i * width;
    return width == 1 ? b[0] : static_cast<char16_t>(b[0] | b[1] << 8);
  }
};

struct Line {
  std::size_t begin;  // first unit
  std::size_t end;    // one past the last unit before the line break
  std::size_t next;   // start of the following line
};

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

bool NextLine(const Text& text, std::size_t at, Line* line) {
  if (at >= text.units) return false;
  std::size_t end = at;
  while (end < text.units && !IsLineBreak(text.At(end))) ++end;
  std::size_t next = end;
  if (next < text.units) {
    ++next;
    if (text.At(end) == u'\r' && next < text.units && text.At(next) == u'\n') ++next;
  }
  *line = {at, end, next};
  return true;
}

// The blanks the system trims around names and values (0x1A: a DOS file's end mark).
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0x1A; }

struct Span {
  std::size_t at;
  std::size_t length;
};

Span Trim(const Text& text, std::size_t begin, std::size_t end) {
  while (begin < end && IsBlank(text.At(begin))) ++begin;
  while (end > begin && IsBlank(text.At(end - 1))) --end;
  return {begin, end - begin};
}

// ASCII letters match in either case; any other byte of a name matches the
// unit the edit writes for it, so that a name the edit wrote is found again.
bool SameUnit(char16_t unit, char c) {
  if (unit == static_cast<unsigned char>(c)) return true;
  return unit < 0x80 && LowerAscii(static_cast<char>(unit)) == LowerAscii(c);
}

bool SameName(const Text& text, Span span, const char* name) {
  if (span.length != std::strlen(name)) return false;
  for (std::size_t i = 0; i < span.length; ++i) {
    if (!SameUnit(text.At(span.at + i), name[i])) return false;
  }
  return true;
}

// The name of a "[name]" line, up to its last ']'.
bool SectionName(const Text& text, Span line, Span* name) {
  if (line.length == 0 || text.At(line.at) != u'[') return false;
  std::size_t close = line.length;
  while (close > 1 && text.At(line.at + close - 1) != u']') --close;
  if (close <= 1) return false;
  *name = Trim(text, line.at + 1, line.at + close - 1);
  return true;
}

// Where the key's line is, or where a new one goes, in the first section
// of that name.
struct Place {
  bool sectionFound;
  bool keyFound;
  Line keyLine;          // when keyFound
  Span keyName;          // when keyFound: as the file spells it
  bool hasValue;         // when keyFound: the line has '='
  Span keyValue;         // when hasValue
  std::size_t insertAt;  // when only the section was found: after its last line that is not blank
  bool insertAfterEnd;   // that line ends the text without a line break
};

Place Find(const Text& text, std::size_t start, const char* section, const char* key) {
  Place place{};
  Line line{};
  for (std::size_t at = start; NextLine(text, at, &line); at = line.next) {
    const Span trimmed = Trim(text, line.begin, line.end);
    Span name{};
    if (SectionName(text, trimmed, &name)) {
      if (place.sectionFound) break;
      if (!SameName(text, name, section)) continue;
      place.sectionFound = true;
      place.insertAt = line.next;
      place.insertAfterEnd = line.end == line.next;
      continue;
    }
    if (!place.sectionFound || trimmed.length == 0) continue;
    place.insertAt = line.next;
    place.insertAfterEnd = line.end == line.next;
    std::size_t nameEnd = trimmed.at;
    while (nameEnd < trimmed.at + trimmed.length && text.At(nameEnd) != u'=') ++nameEnd;
    const bool hasValue = nameEnd < trimmed.at + trimmed.length;
    const Span keyName = Trim(text, trimmed.at, nameEnd);
    if (!SameName(text, keyName, key)) continue;
    place.keyFound = true;
    place.keyLine = line;
    place.keyName = keyName;
    place.hasValue = hasValue;
    if (hasValue) place.keyValue = Trim(text, nameEnd + 1, trimmed.at + trimmed.length);
    return place;
  }
  return place;
}

// Appends to out in the file's own width while it has room; one overflow
// spoils the whole edit.
struct Output {
  char* out;
  std::size_t capacity;
  std::size_t length;  // bytes
  std::size_t width;
  bool overflow;
};

void PutBytes(Output* o, const char* bytes, std::size_t count) {
  if (o->overflow || count > o->capacity - o->length) {
    o->overflow = true;
    return;
  }
  if (count > 0) std::memcpy(o->out + o->length, bytes, count);
  o->length += count;
}

// Units of the text as they are in the file.
void PutUnits(Output* o, const Text& text, std::size_t at, std::size_t count) {
  PutBytes(o, text.bytes + at * text.width, count * text.width);
}

// ASCII text, each character one unit.
void PutText(Output* o, const char* ascii) {
  for (const char* c = ascii; *c != '\0'; ++c) {
    const char unit[2] = {*c, '\0'};
    PutBytes(o, unit, o->width);
  }
}

bool EndsWithLineBreak(const Output& o) {
  if (o.length < o.width) return false;
  const auto* last = reinterpret_cast<const unsigned char*>(o.out + o.length - o.width);
  return IsLineBreak(o.width == 1 ? last[0] : static_cast<char16_t>(last[0] | last[1] << 8));
}

bool SameValue(const Text& text, Span span, const char* value) {
  if (span.length != std::strlen(value)) return false;
  for (std::size_t i = 0; i < span.length; ++i) {
    if (text.At(span.at + i) != static_cast<unsigned char>(value[i])) return false;
  }
  return true;
}

}  // namespace

std::size_t ProfileEditGrowth(const char* section, const char* key, const char* value) {
  // Two line breaks before, "[", "]", "=", a line break after each of two
  // lines, and one more for a last line that had none; each unit two bytes
  // in a UTF-16 text.
  return 2 * (std::strlen(section) + std::strlen(key) + std::strlen(value) + 16);
}

ProfileEdit EditProfileText(const char* bytes, std::size_t size, const char* section, const char* key,
                            const char* value, char* out, std::size_t capacity, std::size_t* outSize) {
  *outSize = 0;
  const bool utf16 = size >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  // UTF-16 with the high byte first is no text the system's functions read
  // as UTF-16, and a UTF-16 text cut inside a unit no text at all: bytes
  // edited in either would break it.
  if ((size >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') || (utf16 && size % 2 != 0)) {
    return ProfileEdit::NotEditable;
  }
  const Text text{bytes, utf16 ? size / 2 : size, utf16 ? 2u : 1u};
  const std::size_t start = utf16 ? 1 : size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  const Place place = Find(text, start, section, key);
  if (place.keyFound && place.hasValue && SameValue(text, place.keyValue, value)) return ProfileEdit::Unchanged;

  Output o{out, capacity, 0, text.width, false};
  if (place.keyFound) {
    PutUnits(&o, text, 0, place.keyLine.begin);
    PutUnits(&o, text, place.keyName.at, place.keyName.length);
    PutText(&o, "=");
    PutText(&o, value);
    PutUnits(&o, text, place.keyLine.end, text.units - place.keyLine.end);
  } else if (place.sectionFound) {
    PutUnits(&o, text, 0, place.insertAt);
    if (place.insertAfterEnd) PutText(&o, "\r\n");
    PutText(&o, key);
    PutText(&o, "=");
    PutText(&o, value);
    PutText(&o, "\r\n");
    PutUnits(&o, text, place.insertAt, text.units - place.insertAt);
  } else {
    PutUnits(&o, text, 0, text.units);
    if (text.units > start && !IsLineBreak(text.At(text.units - 1))) PutText(&o, "\r\n");
    PutText(&o, "[");
    PutText(&o, section);
    PutText(&o, "]\r\n");
    PutText(&o, key);
    PutText(&o, "=");
    PutText(&o, value);
    PutText(&o, "\r\n");
  }
  if (o.length > start * text.width && !EndsWithLineBreak(o)) PutText(&o, "\r\n");
  if (o.overflow) return ProfileEdit::NotEditable;
  *outSize = o.length;
  return ProfileEdit::Edited;
}
