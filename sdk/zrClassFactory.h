// The SDK's factory interface and the factory templates over the module's
// class table.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "pal/win32.h"
#include "sdk/classTable.h"
#include "sdk/entryGuard.h"
#include "sdk/zrNullObject.h"
#include "sdk/zrcomBase.h"

namespace zrsdk {
namespace zrcom {

PAL_INTERFACES_BEGIN

struct IZRClassFactory : public IClassFactory {
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceWithContext(IUnknown* context, IUnknown* outer,
                                                              REFIID iid, void** out) = 0;
  // Slot 6, GUID GetClassIdAt(int index), the only slot of the SDK's
  // interfaces that returns a structure; every other one returns a scalar
  // or a pointer, where the conventions agree.
#if ZRCOM_EXPLICIT_STRUCT_RETURNS
  virtual GUID* STDMETHODCALLTYPE GetClassIdAt(GUID* result, int index) = 0;
  GUID GetClassIdAt(int index) {
    GUID result;
    return *GetClassIdAt(&result, index);
  }
#else
  virtual GUID STDMETHODCALLTYPE GetClassIdAt(int index) = 0;
#endif
  virtual int STDMETHODCALLTYPE GetClassCount() = 0;
  virtual const WCHAR* STDMETHODCALLTYPE FindClassName(REFCLSID classId) = 0;
};

PAL_INTERFACES_END

// {6966E385-DBFA-4131-A29E-D0E9464F3F53}
inline constexpr IID IID_IZRClassFactory = {0x6966E385, 0xDBFA, 0x4131,
                                            {0xA2, 0x9E, 0xD0, 0xE9, 0x46, 0x4F, 0x3F, 0x53}};

// A new object with count 0, or null when it cannot be made; no exception
// leaves, whatever the constructor does.
template <typename T>
T* NewComObject() noexcept {
  try {
    return new (std::nothrow) T();
  } catch (...) {
    return nullptr;
  }
}

template <typename T, typename = void>
struct HasInitInstance : std::false_type {};
template <typename T>
struct HasInitInstance<
    T, std::void_t<decltype(std::declval<T&>().InitInstance(nullptr, nullptr))>>
    : std::true_type {};

// SDK objects take the creation context through InitInstance; a plug-in
// takes it as its agent.
template <typename T>
HRESULT InitNewObject(T& object, IUnknown* context, IUnknown* outer) {
  if constexpr (HasInitInstance<T>::value) {
    return object.InitInstance(context, outer);
  } else {
    return object.AttachAgent(context, outer);
  }
}

// The creation operations for class T; the class information describes the
// module's table, whatever T is.
template <typename T>
class TClsFactory : public IZRClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    return GuardEntry("CreateInstance", E_UNEXPECTED,
                      [&] { return Create(nullptr, false, outer, iid, out); });
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL /*lock*/) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE CreateInstanceWithContext(IUnknown* context, IUnknown* outer,
                                                      REFIID iid, void** out) override {
    return GuardEntry("CreateInstanceWithContext", E_UNEXPECTED,
                      [&] { return Create(context, true, outer, iid, out); });
  }

#if ZRCOM_EXPLICIT_STRUCT_RETURNS
  GUID* STDMETHODCALLTYPE GetClassIdAt(GUID* result, int index) override {
    *result = ClassTableIdAt(index);
    return result;
  }
  using IZRClassFactory::GetClassIdAt;
#else
  GUID STDMETHODCALLTYPE GetClassIdAt(int index) override { return ClassTableIdAt(index); }
#endif
  int STDMETHODCALLTYPE GetClassCount() override { return ClassTableRealCount(); }
  const WCHAR* STDMETHODCALLTYPE FindClassName(REFCLSID classId) override {
    return ClassTableFindName(classId);
  }

 private:
  // The object is held by one reference of ours while it is set up, so
  // every way out, an exception included, gives it back (the last one
  // destroys an object that never became visible).
  struct CreationReference {
    T* object;
    ~CreationReference() { object->Release(); }
  };

  static HRESULT Create(IUnknown* context, bool withContext, IUnknown* outer, REFIID iid,
                        void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr && iid != IID_IUnknown) return E_INVALIDARG;
    T* object = NewComObject<T>();
    if (object == nullptr) return E_UNEXPECTED;
    object->AddRef();
    CreationReference held{object};
    if (withContext) {
      HRESULT hr = InitNewObject(*object, context, outer);
      if (FAILED(hr)) return hr;
    }
    return object->QueryInterface(iid, out);
  }
};

template <typename T>
class TStdClsFactory : public TClsFactory<T>, public CUnknownImp {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IZRClassFactory && iid != IID_IClassFactory) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IZRClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImp(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImp(); }

  virtual HRESULT STDMETHODCALLTYPE InitInstance(IUnknown* /*context*/, IUnknown* outer) {
    return RefuseOuterObject(outer);
  }
  virtual HRESULT STDMETHODCALLTYPE SetOuterUnknown(IUnknown* outer) {
    return RefuseOuterObject(outer);
  }
};

// The creator of a classTable entry: a fresh factory for T, queried for iid.
// On failure out is null and the factory is gone.
template <typename T>
HRESULT CreateClassObject(REFIID iid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return GuardEntry("DllGetClassObject", E_UNEXPECTED, [&]() -> HRESULT {
    auto* factory = NewComObject<TStdClsFactory<T>>();
    if (factory == nullptr) return E_UNEXPECTED;
    factory->AddRef();
    factory->InitInstance(nullptr, nullptr);
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  });
}

}  // namespace zrcom
}  // namespace zrsdk
