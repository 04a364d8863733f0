// A fresh emulated system per test, and the texts and bytes the registry
// tests write and expect.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pal/win32.h"
#include "tests/support/emulatedSystemTest.h"

using Bytes = std::vector<uint8_t>;

constexpr DWORD kMarker = 0xdeadbeef;
constexpr char kRegHeader[] = "Windows Registry Editor Version 5.00\r\n";

class RegistryTest : public testsupport::EmulatedSystemTest {};

// Writes $WINSIM_ROOT/registry.reg byte for byte.
void WriteRegistryFile(const std::string& bytes);
std::string ReadRegistryFileBytes();

// UTF-8 .reg text as regedit's UTF-16LE with byte-order mark.
std::string Utf16File(const std::string& utf8Text);

// A string's stored bytes: UTF-16LE with its terminator.
Bytes StringBytes(const std::u16string& text);

// Opens HKLM\subKey; null (with a test failure) when it does not open.
HKEY OpenMachineKey(const std::u16string& subKey);

// RegQueryValueExW with a buffer of 1 KiB; fills *status, *type, the data.
struct QueryResult {
  LSTATUS status = 0;
  DWORD type = 0;
  Bytes data;
};
QueryResult QueryValue(HKEY key, const char16_t* name);
