#include "tests/windows/importTable.h"

#include <cstring>

namespace wintest {

namespace {

template <typename T>
T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

}  // namespace

// The documented PE layout: the import directory lists one descriptor per
// DLL; its name table (OriginalFirstThunk) and address table (FirstThunk)
// run in step, and the loader has written each function's address into
// the address table.
void** ImportSlot(HMODULE module, const char* dll, const char* function) {
  if (module == nullptr) return nullptr;
  const auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = At<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); entry->Name != 0;
       ++entry) {
    if (_stricmp(At<const char>(module, entry->Name), dll) != 0) continue;
    const DWORD namesAt =
        entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
    auto* names = At<IMAGE_THUNK_DATA>(module, namesAt);
    auto* slots = At<IMAGE_THUNK_DATA>(module, entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

void* RedirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  void** slot = ImportSlot(module, dll, function);
  if (slot == nullptr) return nullptr;
  // The address table may lie in read-only pages once the loader is done.
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection)) return nullptr;
  void* original = *slot;
  *slot = replacement;
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
  return original;
}

}  // namespace wintest
