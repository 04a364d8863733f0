/*
 * Finds the samples folder, reads its .jsonl files into SampleRecord values and turns such a value
 * into EVENTLOGRECORD bytes. SamplesFolder gives the path for LoadSampleRecords, but its empty
 * answer must be caught first, as listing an empty path throws. ToRecordBytes only maps fields and
 * leaves the byte layout to BuildRecord.
 */
#include "tests/abnormal_access/common/evtxSamples.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pal/utf16.h"

namespace fs = std::filesystem;

std::string SamplesFolder() {
  std::error_code error;
  return fs::is_directory(BF_EVTX_SAMPLES_DIR, error) ? BF_EVTX_SAMPLES_DIR : "";
}

std::vector<SampleRecord> LoadSampleRecords(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().extension() == ".jsonl") files.push_back(item.path());
  // Directory order is unspecified, so sorting the paths gives the same record order on every run.
  std::sort(files.begin(), files.end());

  std::vector<SampleRecord> records;
  for (const fs::path& path : files) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      // A malformed line or a missing key throws, so a damaged sample stops the load instead of
      // being dropped.
      const nlohmann::json json = nlohmann::json::parse(line);
      SampleRecord sample;
      sample.file = path.filename().string();
      sample.record = json.at("record").get<uint32_t>();
      sample.time = json.at("time").get<uint32_t>();
      sample.eventId = json.at("event_id").get<uint32_t>();
      sample.computer = pal::Utf16Of(json.at("computer").get<std::string>());
      sample.provider = pal::Utf16Of(json.at("provider").get<std::string>());
      for (const auto& text : json.at("strings"))
        sample.strings.push_back(pal::Utf16Of(text.get<std::string>()));
      records.push_back(std::move(sample));
    }
  }
  return records;
}

RecordBytes ToRecordBytes(const SampleRecord& sample) {
  RecordFields fields;
  fields.recordNumber = sample.record;
  fields.timeGenerated = sample.time;
  // A sample holds one time, which serves both fields. The event type keeps its RecordFields
  // default, whatever the event ID.
  fields.timeWritten = sample.time;
  fields.eventId = sample.eventId;
  fields.sourceName = sample.provider;
  fields.computerName = sample.computer;
  fields.strings = sample.strings;
  return BuildRecord(fields);
}
