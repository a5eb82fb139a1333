#pragma once
/*
 * Host contract of the suite's plug-in modules.
 *
 * A module is a shared library exporting the five functions below with C linkage. The host
 * loads it, asks for its name (GetModuleName) and right codes (GetPopedom) at any time, and
 * opens it with DllLoad, passing a filled TDllInterface. The module tells the host's main
 * form, by posted events, when its window is hidden (SUITE_MSG_MODULE_HIDDEN) and when it is
 * destroyed (SUITE_MSG_MODULE_DESTROYED); the host unloads it only after the latter.
 *
 * This header needs no Qt and no runtime internals. The object types are the runtime's.
 */
#include <stdint.h>

#include "suite/SuiteStrings.h"

#ifndef __cplusplus
#define SUITE_STATIC_ASSERT _Static_assert
#define SUITE_ALIGN8 __attribute__((aligned(8)))
#else
#define SUITE_STATIC_ASSERT static_assert
#define SUITE_ALIGN8 alignas(8)
#endif

#ifdef __cplusplus
class TApplication;
class TScreen;
class TADOConnection;
class TADOQuery;
class TRzPanel;
class TStrings;
#else
typedef struct TApplication TApplication;
typedef struct TScreen TScreen;
typedef struct TADOConnection TADOConnection;
typedef struct TADOQuery TADOQuery;
typedef struct TRzPanel TRzPanel;
typedef struct TStrings TStrings;
#endif

#if defined(__i386__)
#define SUITE_STDCALL __attribute__((stdcall))
#else
#define SUITE_STDCALL
#endif

/* The five exports are the module library's only visible symbols. */
#if defined(__GNUC__)
#define SUITE_EXPORT __attribute__((visibility("default")))
#else
#define SUITE_EXPORT
#endif

/* Event types posted to the host's main form; first parameter DllHandle, second 1. */
#define SUITE_MSG_MODULE_HIDDEN 11022
#define SUITE_MSG_MODULE_DESTROYED 11023

/* Dates: OLE Automation form (days since 1899-12-30, fraction = time of day). */
typedef struct SUITE_ALIGN8 TDllInterface
{
    int64_t UserID;            /* operator logged in at the host */
    SuiteUStr UserNo;
    SuiteUStr UserName;
    int32_t ScenicID;
    SuiteUStr ScenicName;
    SuiteUStr ScenicNO;
    int32_t ScenicSpotsID;
    SuiteUStr ScenicSpotsName;
    SuiteUStr ScenicSpotsNO;
    int32_t TerminalID;
    SuiteUStr TerminalNo;
    SuiteUStr TerminalName;
    SuiteUStr TerminalType;
    double WorkStartTime;
    double WorkEndTime;
    SuiteAStr ComputerName;    /* ANSI code page */
    SuiteAStr ComputerID;
    int8_t NetStatue;   // the contract's spelling
    int8_t SysType;
    TApplication *MainApp;     /* host application object (has a main form) */
    TScreen *MainScreen;       /* host screen object */
    uint32_t DllHandle;        /* host's handle for this module, echoed in notifications */
    TADOConnection *MainADOC;  /* open connection to the suite database */
    TADOQuery *QryPopedom;     /* open rights query, field BasicPopedom_NO */
    TRzPanel *MainPanel;       /* panel that receives the module's window */
} TDllInterface;

#if defined(__i386__)
SUITE_STATIC_ASSERT(sizeof(TDllInterface) == 112, "TDllInterface is 112 bytes on 32-bit");
SUITE_STATIC_ASSERT(__builtin_offsetof(TDllInterface, WorkStartTime) == 56, "WorkStartTime at 56");
SUITE_STATIC_ASSERT(__builtin_offsetof(TDllInterface, ComputerName) == 72, "ComputerName at 72");
SUITE_STATIC_ASSERT(__builtin_offsetof(TDllInterface, NetStatue) == 80, "NetStatue at 80");
SUITE_STATIC_ASSERT(__builtin_offsetof(TDllInterface, MainApp) == 84, "MainApp at 84");
SUITE_STATIC_ASSERT(__builtin_offsetof(TDllInterface, DllHandle) == 92, "DllHandle at 92");
SUITE_STATIC_ASSERT(__builtin_offsetof(TDllInterface, MainADOC) == 96, "MainADOC at 96");
SUITE_STATIC_ASSERT(__builtin_offsetof(TDllInterface, MainPanel) == 104, "MainPanel at 104");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Asks the module's window to close; nothing without a window. */
SUITE_EXPORT void CloseModule(void);
/* Hides the module's window; nothing without a window. */
SUITE_EXPORT void HideModule(void);
/* Clears *list and adds the module's right codes, one "code,name" line each. */
SUITE_EXPORT void SUITE_STDCALL GetPopedom(TStrings **list);
/* Stores the module's display name in *name, releasing the previous string. */
SUITE_EXPORT void SUITE_STDCALL GetModuleName(SuiteUStr *name);
/* Copies *record, creates the module's window on the first call and shows it. */
SUITE_EXPORT void SUITE_STDCALL DllLoad(const TDllInterface *record);

typedef void (*SuiteCloseModuleFn)(void);
typedef void (*SuiteHideModuleFn)(void);
typedef void(SUITE_STDCALL *SuiteGetPopedomFn)(TStrings **);
typedef void(SUITE_STDCALL *SuiteGetModuleNameFn)(SuiteUStr *);
typedef void(SUITE_STDCALL *SuiteDllLoadFn)(const TDllInterface *);

#ifdef __cplusplus
}
#endif
