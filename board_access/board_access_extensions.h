/* Optional entries beside the twelve calls, for a module that stands in front of a board-access
 * library (the tracer) and for whoever loaded it. Each is looked up by name; a library that
 * lacks one works without it. The real ZRebApi.dll has none of them. All are caller-cleans
 * (cdecl) and undecorated, as the twelve calls are. */
#ifndef ZREB_BOARD_ACCESS_EXTENSIONS_H
#define ZREB_BOARD_ACCESS_EXTENSIONS_H

#include <stdint.h>

#include "board_access_calls.h"

#if defined(_WIN32)
#define ZREB_EXTENSION_CALL __cdecl
#else
#define ZREB_EXTENSION_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by a module in front of a board-access library: the UTF-8 full path of the module
 * it forwards to, NUL-terminated and valid while the front module stays loaded; NULL when no
 * target is loaded. A host that wants the target's own functions (the simulator's control API)
 * binds them from that module. Looking it up loads the target, as the first call would. */
typedef const char*(ZREB_EXTENSION_CALL* ZrTraceTargetFunction)(void);
#define ZREB_TRACE_TARGET_NAME "ZR_TraceTarget"

/* What a front module asks of the board-access library behind it. */
typedef struct ZrFrontModule {
    /* The library is about to set a registration's event: returns 1 when the handle is the
     * front module's own (it has handled the setting), else 0, and the library sets it as
     * usual. Called from any of the library's threads, maybe with its locks held: it must not
     * call back into the library, but for ZR_SetEvent. */
    int32_t (*claimEvent)(int64_t eventHandle);
    /* The library ended every registration by itself (the simulator's reset, a new rig, a
     * replay started): the front module forgets those it keeps. Not called with locks held. */
    void (*registrationsEnded)(void);
} ZrFrontModule;

/* Exported by a board-access library that offers the extension: attaches the front module
 * (a copy is kept; NULL detaches it). */
typedef void(ZREB_EXTENSION_CALL* ZrAttachFrontModuleFunction)(const ZrFrontModule* front);
#define ZREB_ATTACH_FRONT_MODULE_NAME "ZR_AttachFrontModule"

/* Exported beside it: sets an event as the library sets a registration's event (through a
 * setter its host installed, else the system's), for a front module passing an event on to
 * its caller. Never offered to claimEvent. */
typedef void(ZREB_EXTENSION_CALL* ZrSetEventFunction)(int64_t eventHandle);
#define ZREB_SET_EVENT_NAME "ZR_SetEvent"

#ifdef __cplusplus
}
#endif

#endif /* ZREB_BOARD_ACCESS_EXTENSIONS_H */
