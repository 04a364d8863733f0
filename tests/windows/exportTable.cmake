# Compares the export table of MODULE (read with OBJDUMP -p) with the names
# it must export: the four COM entry points and every CJSON_PUBLIC function
# of cJSON.h and cJSON_Utils.h in HEADER_DIR. Nothing more, nothing less.
# Also checks that the module needs no run-time DLL of the toolchain.
foreach(variable MODULE OBJDUMP HEADER_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(expected DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer)
foreach(header cJSON.h cJSON_Utils.h)
  file(READ ${HEADER_DIR}/${header} text)
  # A declaration: the macro with its return type, then the function's name
  # and its parameter list. The macro's own definitions name no cJSON function.
  string(REGEX MATCHALL "CJSON_PUBLIC\\([^)]*\\)[ \t\r\n]*cJSON[A-Za-z0-9_]*[ \t\r\n]*\\("
         declarations "${text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "^CJSON_PUBLIC\\([^)]*\\)[ \t\r\n]*(cJSON[A-Za-z0-9_]*).*$" "\\1"
           name "${declaration}")
    list(APPEND expected ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed: ${status}")
endif()

# The name table follows "[Ordinal/Name Pointer] Table" as "[ n] name" lines.
string(REGEX REPLACE "^.*\\[Ordinal/Name Pointer\\] Table[^\n]*\n" "" names "${dump}")
string(REGEX REPLACE "\n[ \t]*\n.*$" "" names "${names}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*" entries "${names}")
set(exported "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
list(LENGTH expected expected_count)
list(LENGTH exported exported_count)
if(missing OR extra OR NOT expected_count EQUAL exported_count)
  message(FATAL_ERROR "export table differs: missing [${missing}], extra [${extra}]")
endif()
message(STATUS "${exported_count} exports, as expected: ${exported}")

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" import)
  if(import MATCHES "lib(stdc\\+\\+|gcc|winpthread)")
    message(FATAL_ERROR "the module needs a run-time DLL of the toolchain: ${import}")
  endif()
endforeach()
message(STATUS "imports: ${imports}")
