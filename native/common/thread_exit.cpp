// CPython 3.11 to 3.13 end a daemon thread that asks for the GIL while the
// interpreter finalises with pthread_exit, a forced unwind starting inside
// CPython or numpy: under a call the engine made into Python (a library
// function, a numpy operation), or where numpy itself gave up the GIL. Every
// native frame it would pass holds Python references, and their destructors
// would run without the GIL while the main thread tears the interpreter
// down. The extensions are linked with --wrap=__gxx_personality_v0 and
// --wrap=__gcc_personality_v0 (the personality of frames the link-time
// optimiser builds in C's manner, cleanups included: some of the engine's own
// functions among them), so the unwinder asks these functions first about
// each of their frames: a forced unwind parks the thread in the first one it
// reaches, before any cleanup there runs, as Python 3.14 parks such threads
// itself (it is linked only below 3.14). Other exceptions unwind as always.
// The engine starts no thread that is ever cancelled or ends with
// pthread_exit, so a forced unwind here is that exit, or a host's
// pthread_cancel of a thread inside the engine, which parks the same way.
#include <unwind.h>

#include "common/park.hpp"

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
                                                _Unwind_Exception* exception, _Unwind_Context* context);

__attribute__((used, visibility("hidden"))) _Unwind_Reason_Code
__wrap___gxx_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
                            _Unwind_Exception* exception, _Unwind_Context* context) {
    if ((actions & _UA_FORCE_UNWIND) != 0) zentrim::park();
    return __real___gxx_personality_v0(version, actions, kind, exception, context);
}

_Unwind_Reason_Code __real___gcc_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
                                                _Unwind_Exception* exception, _Unwind_Context* context);

__attribute__((used, visibility("hidden"))) _Unwind_Reason_Code
__wrap___gcc_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
                            _Unwind_Exception* exception, _Unwind_Context* context) {
    if ((actions & _UA_FORCE_UNWIND) != 0) zentrim::park();
    return __real___gcc_personality_v0(version, actions, kind, exception, context);
}
}
