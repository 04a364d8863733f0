// The decoded records of the real Security-log samples kept beside the
// sources (one JSON object per record in NAME.jsonl).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/abnormal_access/common/recordBytes.h"

struct SampleRecord {
  std::string file;
  uint32_t record = 0;  // EventRecordID
  uint32_t time = 0;    // TimeCreated, seconds since 1970 UTC
  uint32_t eventId = 0;
  WString computer;
  WString provider;
  std::vector<WString> strings;
};

// The samples folder, or empty when this checkout has none.
std::string SamplesFolder();

// Every record of every NAME.jsonl in the folder, in file order.
std::vector<SampleRecord> LoadSampleRecords(const std::string& folder);

// The record as the event-log service would deliver it.
RecordBytes ToRecordBytes(const SampleRecord& sample);
