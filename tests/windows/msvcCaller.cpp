// The agent's side of the binary interface as Microsoft's compiler builds
// it: compiled with clang++ --target=x86_64-pc-windows-msvc into an object
// in the MSVC x64 convention, and linked into a MinGW test program. The
// interfaces are declared here as the agent's compiler sees them, with no
// header of ours or of the platform's (an MSVC build takes <intrin.h> for
// the interlocked calls), so nothing of GCC's convention can leak in. No run time is used: no
// exceptions, no type information, no allocation, no static construction.
#include "tests/windows/msvcCaller.h"

#if !defined(__clang__)
#include <intrin.h>  // MSVC itself builds this file
#endif

namespace {

// In this target long has 32 bits, as in the platform's own definition, so results and counts have
// the width the module returns.
typedef long HRESULT;
typedef unsigned long ULONG;  // 32-bit on Windows
constexpr HRESULT kOk = 0;
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);

// The members take 4, 2, 2 and 8 bytes with no padding, 16 in all. The test passes its own GUIDs
// by plain pointer, so this layout has to match the platform's.
struct GUID {
  unsigned int data1;
  unsigned short data2;
  unsigned short data3;
  unsigned char data4[8];
};

// Compares byte by byte in a loop, as there is no run time here to supply memcmp. That is exact
// because the struct has no padding.
bool Same(const GUID& a, const GUID& b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
  for (unsigned i = 0; i < sizeof(GUID); ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

constexpr GUID kUnknownId = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kAgentHostId = {
    0x50EAFCD5, 0xFF5B, 0x4744, {0x9C, 0x3C, 0x98, 0x0A, 0x52, 0x1A, 0x5D, 0xF3}};
constexpr GUID kAgentProxyId = {
    0x9C990E65, 0xF33F, 0x491F, {0x8C, 0x59, 0x5A, 0x96, 0xC5, 0xF1, 0x6B, 0x0D}};
// The service the plug-in has to name when it asks the host for an object; QueryAgentObject
// refuses every other id.
constexpr GUID kServiceId = {
    0x1CB19D51, 0x376D, 0x43C8, {0xBD, 0x4B, 0x1D, 0xB8, 0x5E, 0x36, 0xEC, 0x8B}};

// No vtable of the abstract classes themselves: it would name _purecall.
struct __declspec(novtable) IUnknownMs {
  virtual HRESULT __stdcall QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG __stdcall AddRef() = 0;
  virtual ULONG __stdcall Release() = 0;
};

// The new methods take slots 3, CreateInstance, to 10, SetOuterUnknown.
struct __declspec(novtable) IZRClassFactoryMs : IUnknownMs {
  virtual HRESULT __stdcall CreateInstance(IUnknownMs* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT __stdcall LockServer(int lock) = 0;
  virtual HRESULT __stdcall CreateInstanceWithContext(IUnknownMs* context, IUnknownMs* outer,
                                                      const GUID& iid, void** out) = 0;
  // A 16-byte result is written to a buffer the caller supplies. Microsoft's convention passes the
  // object first and the buffer second, while GCC's passes them the other way round, so a mismatch
  // would swap the two pointers.
  virtual GUID __stdcall GetClassIdAt(int index) = 0;
  virtual int __stdcall GetClassCount() = 0;
  virtual const wchar_t* __stdcall FindClassName(const GUID& classId) = 0;
  virtual HRESULT __stdcall InitInstance(IUnknownMs* context, IUnknownMs* outer) = 0;
  virtual HRESULT __stdcall SetOuterUnknown(IUnknownMs* outer) = 0;
};

// Slots 3 to 9. MsvcPluginCall uses these numbers for the first six of them.
struct __declspec(novtable) IZrPluginMs : IUnknownMs {
  virtual HRESULT __stdcall Initialize() = 0;
  virtual HRESULT __stdcall Uninitialize() = 0;
  virtual HRESULT __stdcall OnInitialize() = 0;
  virtual HRESULT __stdcall OnUninitialize() = 0;
  virtual HRESULT __stdcall OnAfterStart() = 0;
  virtual HRESULT __stdcall OnStop() = 0;
  virtual HRESULT __stdcall AttachAgent(IUnknownMs* agent, IUnknownMs* outer) = 0;
};

struct __declspec(novtable) IZrPluginRunMs : IUnknownMs {
  virtual HRESULT __stdcall Start() = 0;
  virtual HRESULT __stdcall Stop() = 0;
};

// There is no IUnknown base, so OnMessage is slot 0 and the callback has no reference count the
// agent could hold it by.
struct __declspec(novtable) IAgentProxyMsgCallMs {
  virtual int __stdcall OnMessage(const char* tag, const char* content) = 0;
};

// The reserved methods fill slots 3 to 5 and so put QueryAgentObject at slot 6.
struct __declspec(novtable) IAgentHostMs : IUnknownMs {
  virtual HRESULT __stdcall Reserved1() = 0;
  virtual HRESULT __stdcall Reserved2() = 0;
  virtual HRESULT __stdcall Reserved3() = 0;
  virtual HRESULT __stdcall QueryAgentObject(const GUID& iid, const GUID* serviceId,
                                             void** out) = 0;
};

// Subscribe, Unsubscribe and SendMessage are slots 3, 4 and 5.
struct __declspec(novtable) IAgentProxyMs : IUnknownMs {
  virtual int __stdcall Subscribe(const char* topic, int number,
                                  IAgentProxyMsgCallMs* callback) = 0;
  virtual int __stdcall Unsubscribe(int subscriptionId, IAgentProxyMsgCallMs* callback) = 0;
  virtual int __stdcall SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) = 0;
};

// Interlocked, as COM counts are.
#if defined(__clang__)
long Increment(long* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
// Gives the value after the change, which Release has to return; an operation that yields the old
// value would be off by one.
long Decrement(long* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
int Increment(int* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
#else
long Increment(long* value) { return _InterlockedIncrement(value); }
long Decrement(long* value) { return _InterlockedDecrement(value); }
// int and long have the same size here, so the counter can go through the call made for long.
int Increment(int* value) {
  return static_cast<int>(_InterlockedIncrement(reinterpret_cast<long*>(value)));
}
#endif

// Copies at most size - 1 characters and then ends the text, so size must be at least 1. A
// negative length means up to the terminator: "threat" with -1 copies six characters and writes
// the zero at index 6. Otherwise exactly length bytes are taken, zeros included, unless the room
// runs out first. A null source gives an empty text.
void CopyText(char* to, int size, const char* from, int length) {
  int i = 0;
  for (; from != nullptr && i + 1 < size && (length < 0 ? from[i] != '\0' : i < length); ++i) {
    to[i] = from[i];
  }
  to[i] = '\0';
}

// IAgentHost and IAgentProxy in one object, as bfhost's agent is built.
// SendMessage comes from the plug-in's watcher thread; the test reads the
// state only after stop has joined it.
class MsvcAgent : public IAgentHostMs, public IAgentProxyMs {
 public:
  explicit MsvcAgent(MsvcAgentState* state) : state(state) {}

  // Each base has its own vtable, so the casts pick the address that belongs to the interface
  // asked for. IUnknown is always answered with the host half, whichever half is asked, which
  // keeps the object's identity the same.
  HRESULT __stdcall QueryInterface(const GUID& iid, void** out) override {
    if (out == nullptr) return kInvalidArg;
    if (Same(iid, kUnknownId) || Same(iid, kAgentHostId)) {
      *out = static_cast<IAgentHostMs*>(this);
    } else if (Same(iid, kAgentProxyId)) {
      *out = static_cast<IAgentProxyMs*>(this);
    } else {
      *out = nullptr;
      return kNoInterface;
    }
    AddRef();
    return kOk;
  }
  ULONG __stdcall AddRef() override { return static_cast<ULONG>(Increment(&state->refs)); }
  // Reaching 0 destroys nothing, since the object lies in storage the test owns. The count exists
  // for the test to check.
  ULONG __stdcall Release() override { return static_cast<ULONG>(Decrement(&state->refs)); }

  HRESULT __stdcall Reserved1() override { return kOk; }
  HRESULT __stdcall Reserved2() override { return kOk; }
  HRESULT __stdcall Reserved3() override { return kOk; }
  HRESULT __stdcall QueryAgentObject(const GUID& iid, const GUID* serviceId, void** out) override {
    // Counted before the service is checked, so refused requests show in the counter too.
    ++state->hostQueries;
    if (serviceId == nullptr || !Same(*serviceId, kServiceId)) return kInvalidArg;
    // A successful answer carries a reference of its own, which the plug-in has to release.
    return QueryInterface(iid, out);
  }

  int __stdcall Subscribe(const char* topic, int number, IAgentProxyMsgCallMs* callback) override {
    ++state->subscribes;
    CopyText(state->topic, MSVC_AGENT_TEXT, topic, -1);
    state->number = number;
    // Kept as a bare pointer, through which the test later sends its policy messages.
    state->callback = callback;
    return kMsvcSubscriptionId;
  }
  int __stdcall Unsubscribe(int subscriptionId, IAgentProxyMsgCallMs* callback) override {
    ++state->unsubscribes;
    state->unsubscribedId = subscriptionId;
    state->unsubscribedCallback = callback;
    return 0;
  }
  int __stdcall SendMessage(int subscriptionId, const char* channel, const char* data,
                            int length) override {
    state->sentId = subscriptionId;
    CopyText(state->channel, MSVC_AGENT_TEXT, channel, -1);
    CopyText(state->data, MSVC_AGENT_DATA, data, length);
    // The full length as passed, even where the copy above was cut to MSVC_AGENT_DATA - 1 bytes.
    state->dataLength = length;
    // Raised last, after the fields it announces are filled.
    Increment(&state->sent);
    return 0;
  }

 private:
  MsvcAgentState* state;
};

// The storage size sits in the header because the test's compiler cannot see this class. Two
// vtable pointers and the state pointer take 24 of the 64 bytes.
static_assert(sizeof(MsvcAgent) <= kMsvcAgentStorage, "the test's storage holds the agent");

// A cast from void* adjusts nothing, so the pointer must already be the address of the interface
// named. A null outer or context passes through as null.
IUnknownMs* Unknown(void* pointer) { return static_cast<IUnknownMs*>(pointer); }
IZRClassFactoryMs* Factory(void* pointer) { return static_cast<IZRClassFactoryMs*>(pointer); }
const GUID& Id(const void* pointer) { return *static_cast<const GUID*>(pointer); }

}  // namespace

// Placement form only, as <new> declares it; nothing is allocated.
inline void* operator new(decltype(sizeof(0)), void* where) noexcept { return where; }

extern "C" {

void* MsvcAgentConstruct(void* storage, MsvcAgentState* state) {
  MsvcAgent* agent = new (storage) MsvcAgent(state);
  // The class has IUnknownMs twice, so a direct cast would be ambiguous. Going through the host
  // half gives the address that QueryInterface answers for IUnknown. No reference is counted for
  // the caller.
  return static_cast<IUnknownMs*>(static_cast<IAgentHostMs*>(agent));
}

long MsvcQueryInterface(void* unknown, const void* iid, void** out) {
  return Unknown(unknown)->QueryInterface(Id(iid), out);
}
unsigned long MsvcAddRef(void* unknown) { return Unknown(unknown)->AddRef(); }
unsigned long MsvcRelease(void* unknown) { return Unknown(unknown)->Release(); }

long MsvcCreateInstance(void* factory, void* outer, const void* iid, void** out) {
  return Factory(factory)->CreateInstance(Unknown(outer), Id(iid), out);
}
long MsvcLockServer(void* factory, int lock) { return Factory(factory)->LockServer(lock); }
long MsvcCreateInstanceWithContext(void* factory, void* context, void* outer, const void* iid,
                                   void** out) {
  return Factory(factory)->CreateInstanceWithContext(Unknown(context), Unknown(outer), Id(iid),
                                                     out);
}
// The struct result is received here and copied out through a plain pointer, so the MinGW side
// never makes a call that returns a struct.
void MsvcGetClassIdAt(void* factory, int index, void* classId) {
  *static_cast<GUID*>(classId) = Factory(factory)->GetClassIdAt(index);
}
int MsvcGetClassCount(void* factory) { return Factory(factory)->GetClassCount(); }
const void* MsvcFindClassName(void* factory, const void* classId) {
  return Factory(factory)->FindClassName(Id(classId));
}
long MsvcInitInstance(void* factory, void* context, void* outer) {
  return Factory(factory)->InitInstance(Unknown(context), Unknown(outer));
}
long MsvcSetOuterUnknown(void* factory, void* outer) {
  return Factory(factory)->SetOuterUnknown(Unknown(outer));
}

// Named calls stand in for slot numbers, so the compiler itself picks the vtable entry. Slot 9
// takes arguments and has its own function; it and every other number give kInvalidArg without
// reaching the plug-in.
long MsvcPluginCall(void* plugin, int slot) {
  IZrPluginMs* p = static_cast<IZrPluginMs*>(plugin);
  switch (slot) {
    case 3:
      return p->Initialize();
    case 4:
      return p->Uninitialize();
    case 5:
      return p->OnInitialize();
    case 6:
      return p->OnUninitialize();
    case 7:
      return p->OnAfterStart();
    case 8:
      return p->OnStop();
    default:
      return kInvalidArg;
  }
}
long MsvcAttachAgent(void* plugin, void* agent, void* outer) {
  return static_cast<IZrPluginMs*>(plugin)->AttachAgent(Unknown(agent), Unknown(outer));
}

// Needs the pointer queried as the run interface. With the plug-in's main pointer the same slot 3
// would be Initialize.
long MsvcStart(void* run) { return static_cast<IZrPluginRunMs*>(run)->Start(); }
long MsvcStop(void* run) { return static_cast<IZrPluginRunMs*>(run)->Stop(); }

// The pointer must be the one Subscribe received, because its vtable begins with OnMessage.
int MsvcOnMessage(void* callback, const char* tag, const char* content) {
  return static_cast<IAgentProxyMsgCallMs*>(callback)->OnMessage(tag, content);
}

}  // extern "C"
