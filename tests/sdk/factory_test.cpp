// The module's entry points and class factories, through exports and vtables.
#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <ostream>
#include <string>

#include "tests/sdk/moduleHarness.h"

using namespace moduletest;

namespace {

// A sentinel that is neither null nor a pointer the module hands out, so a test can tell an out
// parameter that was set to null from one that was not written. It is only compared, not
// dereferenced.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a5a5a);

struct ClassObjectCase {
  const char* name;
  GUID classId;
  GUID iid;
  HRESULT result;
};

const ClassObjectCase kClassObjectCases[] = {
    {"PluginForIClassFactory", kPluginClass, kIClassFactory, S_OK},
    {"PluginForIUnknown", kPluginClass, kIUnknown, S_OK},
    {"PluginForIZRClassFactory", kPluginClass, kIZRClassFactory, S_OK},
    {"NullForIZRClassFactory", kNullClass, kIZRClassFactory, S_OK},
    {"PluginForIZrPlugin", kPluginClass, kIZrPlugin, E_NOINTERFACE},
    {"NullForIAgentHost", kNullClass, kIAgentHost, E_NOINTERFACE},
    {"UnknownClass", kUnknownClass, kIUnknown, E_INVALIDARG},
};

class ClassObject : public testing::TestWithParam<ClassObjectCase> {};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const ClassObjectCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ClassObject, AnswersAsTheTableSays) {
  const ClassObjectCase& c = GetParam();
  void* out = kUntouched;
  EXPECT_EQ(Module().DllGetClassObject(c.classId, c.iid, &out), c.result);
  // The two kinds of refusal differ in what they do to the out pointer: an unknown class leaves it
  // as it was, while a known class asked for the wrong interface sets it to null.
  if (c.result == E_INVALIDARG) {
    EXPECT_EQ(out, kUntouched);
    return;
  }
  if (FAILED(c.result)) {
    EXPECT_EQ(out, nullptr);
    return;
  }
  // The caller holds the only reference; every identifier gives one pointer.
  auto* factory = static_cast<IUnknown*>(out);
  // AddRef returns the new count, so 2 shows that the factory arrived with a count of one.
  EXPECT_EQ(factory->AddRef(), 2u);
  // Each successful query raises the count from 2 to 3, so the Release in the same pass must bring
  // it back to 2. A query that forgot its AddRef would show up as a 1 here.
  for (const GUID& iid : {kIUnknown, kIClassFactory, kIZRClassFactory}) {
    void* same = nullptr;
    EXPECT_EQ(factory->QueryInterface(iid, &same), S_OK);
    EXPECT_EQ(same, out);
    EXPECT_EQ(factory->Release(), 2u);
  }
  // The first Release undoes the AddRef above and the second gives up the caller's own reference.
  // After the 0 neither factory nor out may be used.
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);
}

// The generator turns the name field into part of the test's name, so names in the table must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Module, ClassObject, testing::ValuesIn(kClassObjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClassObject, EveryCallBuildsANewFactory) {
  IZRClassFactory* first = Factory(kPluginClass);
  IZRClassFactory* second = Factory(kPluginClass);
  ASSERT_NE(first, nullptr);
  // Both factories are still alive when compared. Releasing the first before making the second
  // could let the allocator reuse its address, and equal pointers would then prove nothing.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(second->Release(), 0u);
}

TEST(ClassFactory, RefusesOtherInterfacesAndLeavesOutAlone) {
  IZRClassFactory* factory = Factory(kPluginClass);
  ASSERT_NE(factory, nullptr);
  // Unlike DllGetClassObject, which sets out to null for an unsupported interface, the factory's
  // own QueryInterface must not touch it.
  for (const GUID& iid : {kIZrPlugin, kIZrPluginRun, kIAgentProxy, kUnknownClass}) {
    void* out = kUntouched;
    EXPECT_EQ(factory->QueryInterface(iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, kUntouched);
  }
  // Locking is accepted in both directions but is not counted as a reference: the Release after it
  // still returns 0.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
}

// Both factories describe the module's table: one class, the plug-in.
TEST(ClassFactory, DescribesTheModulesOneClass) {
  const GUID nullGuid{};
  for (const GUID& classId : {kPluginClass, kNullClass}) {
    IZRClassFactory* factory = Factory(classId);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetClassCount(), 1);
    EXPECT_EQ(factory->GetClassIdAt(0), kPluginClass);
    // With a count of 1, only index 0 is valid. The list takes the first index past the end, a
    // negative one and both integer limits, so a check of the upper bound alone does not pass.
    for (int index : {1, -1, 2, INT_MAX, INT_MIN}) {
      EXPECT_EQ(factory->GetClassIdAt(index), nullGuid) << index;
    }
    EXPECT_EQ(std::u16string(factory->FindClassName(kPluginClass)), u"bruteForce");
    // The null class has a factory of its own but is not listed in the class table, so a lookup by
    // name treats it like a class the module does not know.
    EXPECT_EQ(std::u16string(factory->FindClassName(kNullClass)), u"");
    EXPECT_EQ(std::u16string(factory->FindClassName(kUnknownClass)), u"");
    EXPECT_EQ(factory->Release(), 0u);
  }
}

enum class Creation { Plain, WithContext };
// Selects what is passed as the context argument. Rows with Creation::Plain also name Agent, but
// CreateInstance has no such argument, so the value has no effect there.
enum class Context { Agent, Null, NoAgentHost };

struct CreateCase {
  const char* name;
  GUID classId;
  Creation creation;
  Context context;
  bool outer;
  GUID iid;
  HRESULT result;
};

// For the plug-in class an outer object is accepted only together with IUnknown; with another
// interface the answer is E_INVALIDARG. The null class refuses an outer object in a context
// creation even for IUnknown.
const CreateCase kCreateCases[] = {
    {"PluginPlain", kPluginClass, Creation::Plain, Context::Agent, false, kIZrPlugin, S_OK},
    {"PluginPlainOuterIUnknown", kPluginClass, Creation::Plain, Context::Agent, true, kIUnknown,
     S_OK},
    {"PluginPlainOuterOther", kPluginClass, Creation::Plain, Context::Agent, true, kIZrPlugin,
     E_INVALIDARG},
    {"PluginPlainOtherInterface", kPluginClass, Creation::Plain, Context::Agent, false,
     kIClassFactory, E_NOINTERFACE},
    {"PluginContext", kPluginClass, Creation::WithContext, Context::Agent, false, kIZrPluginRun,
     S_OK},
    {"PluginContextOuterIUnknown", kPluginClass, Creation::WithContext, Context::Agent, true,
     kIUnknown, S_OK},
    {"PluginContextOuterOther", kPluginClass, Creation::WithContext, Context::Agent, true,
     kIZrPlugin, E_INVALIDARG},
    {"PluginContextWithoutAgentHost", kPluginClass, Creation::WithContext, Context::NoAgentHost,
     false, kIZrPlugin, E_NOINTERFACE},
    {"PluginContextNull", kPluginClass, Creation::WithContext, Context::Null, false, kIZrPlugin,
     E_INVALIDARG},
    {"NullPlain", kNullClass, Creation::Plain, Context::Agent, false, kIUnknown, S_OK},
    {"NullPlainOtherInterface", kNullClass, Creation::Plain, Context::Agent, false, kIZrPlugin,
     E_NOINTERFACE},
    {"NullContext", kNullClass, Creation::WithContext, Context::Agent, false, kIUnknown, S_OK},
    {"NullContextOuterIUnknown", kNullClass, Creation::WithContext, Context::Agent, true,
     kIUnknown, E_INVALIDARG},
};

// An IUnknown that answers for IUnknown only: no IAgentHost in it.
class PlainUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != kIUnknown) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  // Starts at zero and Release does not delete, because the tests keep these objects on the stack.
  // The value is therefore exactly the number of references the module still holds.
  int refs = 0;
};

class Create : public testing::TestWithParam<CreateCase> {};
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Create, AnswersAsTheTableSays) {
  const CreateCase& c = GetParam();
  FakeAgent agent;
  PlainUnknown outer;
  PlainUnknown noHost;
  IUnknown* context = c.context == Context::Agent    ? agent.Unknown()
                      : c.context == Context::Null ? nullptr
                                                   : static_cast<IUnknown*>(&noHost);
  IZRClassFactory* factory = Factory(c.classId);
  ASSERT_NE(factory, nullptr);
  void* out = kUntouched;
  IUnknown* outerObject = c.outer ? &outer : nullptr;
  HRESULT hr = c.creation == Creation::Plain
                   ? factory->CreateInstance(outerObject, c.iid, &out)
                   : factory->CreateInstanceWithContext(context, outerObject, c.iid, &out);
  // The factory goes first, on success and on failure alike. A return of 0 shows that creation
  // took no lasting reference on it, and the checks below show that the new object works without
  // it.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(hr, c.result);
  // Never aggregated: the outer object is not kept.
  EXPECT_EQ(outer.refs, 0);
  // A failed creation must set out to null and give back whatever references it took on the way,
  // including those on a context that turned out to have no IAgentHost.
  if (FAILED(c.result)) {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(agent.refs, 0);
    EXPECT_EQ(noHost.refs, 0);
    return;
  }
  ASSERT_NE(out, nullptr);
  // Only the context creation attaches the agent.
  bool attached = c.creation == Creation::WithContext && c.classId == kPluginClass;
  // In the NullContext row the agent is passed in, yet zero references are expected, because the
  // null object does not keep it.
  EXPECT_EQ(agent.refs, attached ? 1 : 0);
  auto* object = static_cast<IUnknown*>(out);
  void* identity = nullptr;
  ASSERT_EQ(object->QueryInterface(kIUnknown, &identity), S_OK);
  // The query added a second reference, so the releases count 1, then 0. The last one must also
  // give back the agent, which is checked next.
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(agent.refs, 0);
}

INSTANTIATE_TEST_SUITE_P(Module, Create, testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NullObject, AnswersOnlyIUnknown) {
  IZRClassFactory* factory = Factory(kNullClass);
  ASSERT_NE(factory, nullptr);
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kIUnknown, &out), S_OK);
  // The object must outlive its factory, so the rest of the test runs with the factory already
  // released.
  factory->Release();
  auto* object = static_cast<IUnknown*>(out);
  void* same = nullptr;
  EXPECT_EQ(object->QueryInterface(kIUnknown, &same), S_OK);
  EXPECT_EQ(same, out);
  EXPECT_EQ(object->Release(), 1u);
  for (const GUID& iid : {kIClassFactory, kIZRClassFactory, kIZrPlugin, kIZrPluginRun}) {
    void* other = kUntouched;
    EXPECT_EQ(object->QueryInterface(iid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, kUntouched);
  }
  EXPECT_EQ(object->Release(), 0u);
}

TEST(ModuleExports, UnloadAndRegistrationAlwaysSucceed) {
  IZRClassFactory* factory = Factory(kPluginClass);
  // The answer is S_OK while a factory is alive and again after its release, so it does not depend
  // on live objects.
  EXPECT_EQ(Module().DllCanUnloadNow(), S_OK);
  EXPECT_EQ(Module().DllRegisterServer(), S_OK);
  EXPECT_EQ(Module().DllUnregisterServer(), S_OK);
  ASSERT_NE(factory, nullptr);
  factory->Release();
  EXPECT_EQ(Module().DllCanUnloadNow(), S_OK);
}

}  // namespace

// Allocation failure: the test program's nothrow allocation is the one the
// module binds to, so it can refuse on request.
namespace {
bool refuseNothrowNew = false;

// Refusal lasts exactly as long as this object, and the destructor ends it however the scope is
// left. Guards must not be nested: the end of the inner one would already switch allocation back
// on.
struct RefuseNothrowNew {
  RefuseNothrowNew() { refuseNothrowNew = true; }
  ~RefuseNothrowNew() { refuseNothrowNew = false; }
};
}  // namespace

// A replacement allocation function must sit in the global namespace, which is why the unnamed
// namespace is closed around it. It forwards to the throwing form, so the memory goes back through
// the ordinary delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuseNothrowNew) return nullptr;
  // The function is noexcept, so an exception that escaped would end the program. Callers of the
  // nothrow form expect null instead.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

TEST(AllocationFailure, IsReportedAsUnexpected) {
  using Call = HRESULT (*)(IZRClassFactory*, IUnknown*, void**);
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing. Factory and agent come
    // in as arguments, and each lambda leaves the ones it does not need unnamed.
    Call call;
  } cases[] = {
      {"DllGetClassObject",
       [](IZRClassFactory*, IUnknown*, void** out) {
         return Module().DllGetClassObject(kPluginClass, kIZRClassFactory, out);
       }},
      {"CreateInstance",
       [](IZRClassFactory* factory, IUnknown*, void** out) {
         return factory->CreateInstance(nullptr, kIZrPlugin, out);
       }},
      {"CreateInstanceWithContext",
       [](IZRClassFactory* factory, IUnknown* agent, void** out) {
         return factory->CreateInstanceWithContext(agent, nullptr, kIZrPlugin, out);
       }},
  };
  FakeAgent agent;
  // Made before any refusal starts, since building a factory itself needs the allocation that is
  // refused later.
  IZRClassFactory* factory = Factory(kPluginClass);
  ASSERT_NE(factory, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = kUntouched;
    HRESULT hr;
    {
      // The scope covers the one call only, so the expectations after it run with normal
      // allocation again.
      RefuseNothrowNew refuse;
      hr = c.call(factory, agent.Unknown(), &out);
    }
    EXPECT_EQ(hr, E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    // With no object built there is nothing to hold the agent, so a reference left here would be a
    // leak.
    EXPECT_EQ(agent.refs, 0);
  }
  EXPECT_EQ(factory->Release(), 0u);
}

}  // namespace
