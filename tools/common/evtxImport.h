// Exported Windows XML event logs (.evtx), and classic logs (.evt), appended
// to an emulated classic event log, record by record, as the classic
// service would have stored them. Shared by `winsim import` and
// `bfhost replay`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pal/sim/sim.h"
#include "tools/common/evtxReader.h"

namespace evtximport {

// One record of an export: what the classic log stores, and the two
// values that name it in the original log.
struct ExportedRecord {
  uint64_t eventRecordId = 0;  // System/EventRecordID
  int64_t timeCreated = 0;     // System/TimeCreated, seconds since 1970 UTC, floored
  pal::sim::EventRecordSpec classic;  // as the classic log stores it
};

// An .evtx file (or a classic .evt, told by its signature) opened for
// reading in file order. Before any record is handed out the chunks are
// checked (signature, both CRC32s, record sizes, nothing cut off), so
// damage is found where it is.
class ExportFile {
 public:
  ExportFile();
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // False with the reason in *reason; nothing can be read then.
  bool Open(const std::string& path, std::string* reason);

  // Records that can be read, in file order: all of them, or those before
  // the damage.
  size_t ReadableCount() const;
  // Empty for a sound file; else why reading stops after ReadableCount().
  const std::string& Damage() const;

  // The record at index (0-based, below ReadableCount()). False with the
  // reason in *reason.
  bool Read(size_t index, ExportedRecord* record, std::string* reason);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The classic record an event's values make, with the two values that
// name it in the original log.
void ToExported(const evtx::EventValues& values, ExportedRecord* out);

// Told about the import as it goes.
class ImportObserver {
 public:
  // Before record index (0-based) of `count` readable ones is appended.
  virtual void BeforeAppend(size_t index, size_t count) = 0;
  // After the record became record `recordNumber` of the log.
  virtual void Appended(const ExportedRecord& record, DWORD recordNumber) = 0;

 protected:
  ~ImportObserver() = default;
};

struct ImportResult {
  size_t imported = 0;
  // Empty on success, else one line: the file, why reading stopped and the
  // record (1-based position in the file) where it stopped.
  std::string error;
};

// Appends the records of the .evtx (or .evt) file at path to the emulated log, in
// file order, each whole or not at all. observer may be null.
ImportResult ImportExport(const std::string& path, const char16_t* logName,
                          ImportObserver* observer);

}  // namespace evtximport
