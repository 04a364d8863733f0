/* The calls of msvcCaller.cpp, an object file compiled in the MSVC x64
   convention, as the MinGW test program sees them: C functions taking plain
   pointers, one for each slot of the module's interfaces, and an agent
   object written in that convention. Plain C types only: both compilers
   read this header. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* What the MSVC-built agent saw; written by its methods, read by the test
   after the plug-in has stopped (its watcher joined). */
#define MSVC_AGENT_TEXT 64
#define MSVC_AGENT_DATA 1024
struct MsvcAgentState {
  long refs;            /* references the plug-in holds */
  int hostQueries;      /* QueryAgentObject calls */
  int subscribes;
  char topic[MSVC_AGENT_TEXT];
  int number;
  void* callback;       /* the plug-in's IAgentProxyMsgCall */
  int unsubscribes;
  int unsubscribedId;
  void* unsubscribedCallback;
  int sent;
  int sentId;
  char channel[MSVC_AGENT_TEXT];
  char data[MSVC_AGENT_DATA];
  int dataLength;
};
enum { kMsvcSubscriptionId = 47, kMsvcAgentStorage = 64 };

/* Builds the agent into storage (kMsvcAgentStorage bytes, pointer-aligned);
   returns its IUnknown. It lives as long as the storage and state. */
void* MsvcAgentConstruct(void* storage, struct MsvcAgentState* state);

/* IUnknown, slots 0 to 2, on any interface pointer. */
long MsvcQueryInterface(void* unknown, const void* iid, void** out);
unsigned long MsvcAddRef(void* unknown);
unsigned long MsvcRelease(void* unknown);

/* IZRClassFactory, slots 3 to 8, and the factory class's 9 and 10. */
long MsvcCreateInstance(void* factory, void* outer, const void* iid, void** out);
long MsvcLockServer(void* factory, int lock);
long MsvcCreateInstanceWithContext(void* factory, void* context, void* outer, const void* iid,
                                   void** out);
void MsvcGetClassIdAt(void* factory, int index, void* classId);
int MsvcGetClassCount(void* factory);
const void* MsvcFindClassName(void* factory, const void* classId);
long MsvcInitInstance(void* factory, void* context, void* outer);
long MsvcSetOuterUnknown(void* factory, void* outer);

/* IZrPlugin, slots 3 to 9: slot 3 Initialize ... 8 OnStop take nothing. */
long MsvcPluginCall(void* plugin, int slot);
long MsvcAttachAgent(void* plugin, void* agent, void* outer);

/* IZrPluginRun, slots 3 and 4. */
long MsvcStart(void* run);
long MsvcStop(void* run);

/* IAgentProxyMsgCall, slot 0. */
int MsvcOnMessage(void* callback, const char* tag, const char* content);

#ifdef __cplusplus
}
#endif
