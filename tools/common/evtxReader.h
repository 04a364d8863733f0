// A reader of Windows XML event log files (.evtx), written from the
// published descriptions of the format: the file header, 64 KiB chunks with
// their string and template tables, and records of binary XML. Every chunk
// is checked (signatures, both CRC32s, record sizes and identifiers, a file
// cut short) before any record is handed out. Each template is compiled
// once per chunk; a record's values are then taken straight from its
// substitution array, without building its XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace evtx {

// What a classic event-log record needs of an event, as the event's XML
// would render it.
struct EventValues {
  uint64_t headerId = 0;        // the record header's identifier
  uint64_t recordId = 0;        // System/EventRecordID, else headerId
  int64_t timeCreated = 0;      // System/TimeCreated, seconds since 1970 UTC, floored;
                                // else the record header's written time
  uint32_t eventId = 0;         // System/EventID
  uint32_t qualifiers = 0;      // its Qualifiers attribute, 0 when absent
  uint8_t level = 0;            // System/Level
  uint64_t keywords = 0;        // System/Keywords
  uint64_t task = 0;            // System/Task
  std::u16string sourceName;    // Provider's EventSourceName, else its Name
  std::u16string computerName;  // System/Computer
  // EventData's values in order (a null value is empty); for UserData the
  // texts of its leaves in document order.
  std::vector<std::u16string> strings;
};

// An .evtx file, mapped and checked by Open, read by record index.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Maps the file at path and checks it; false with the reason when it is
  // no EVTX file at all.
  bool Open(const std::string& path, std::string* reason);
  // The same over bytes the caller keeps alive while reading.
  bool OpenBytes(const uint8_t* data, size_t size, std::string* reason);

  // Records that can be read, in file order: all of them, or those before
  // the first damage.
  size_t Count() const;
  // Empty for a sound file, else why reading stops after Count().
  const std::string& Damage() const;

  // The record at index (below Count()). Reading in file order compiles
  // each template once per chunk; out's strings keep their capacity.
  // False with the reason in *reason.
  bool Read(size_t index, EventValues* out, std::string* reason);

  // Templates compiled so far (for tests: once per template and chunk).
  size_t TemplatesCompiled() const;

  // Whether the record last read substitutes a negative signed integer.
  // libevtx writes one as "-" and the value with its sign bit cleared (-1
  // as an Int8 reads "-127"), so a comparison with it leaves such records
  // out; ours are written as Windows writes them.
  bool LastRecordHasNegativeInteger() const;

  struct State;

 private:
  bool Check(std::string* reason);

  std::unique_ptr<State> state_;
};

// True when the bytes start as an .evtx file does.
bool LooksLikeEvtx(const uint8_t* data, size_t size);

}  // namespace evtx
