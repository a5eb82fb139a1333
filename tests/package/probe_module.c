/* A module built outside the project, against the installed contract header and pkg-config
 * file only. It names itself through the runtime's strings and, when opened, writes what the
 * host handed it to the file named by SUITE_PROBE_RECORD. */
#include <suite/SuiteModule.h>

#include <stdio.h>
#include <stdlib.h>

static const char16_t kName[] = u"探针模块";

void CloseModule(void) {}

void HideModule(void) {}

void SUITE_STDCALL GetPopedom(TStrings **list)
{
    (void)list; /* no rights of its own */
}

void SUITE_STDCALL GetModuleName(SuiteUStr *name)
{
    SuiteUStr text = suite_ustr_new(kName, sizeof kName / sizeof kName[0] - 1);
    suite_ustr_release(*name);
    *name = text;
}

void SUITE_STDCALL DllLoad(const TDllInterface *record)
{
    const char *path = getenv("SUITE_PROBE_RECORD");
    FILE *out = path ? fopen(path, "w") : NULL;
    if (!out)
        return;
    fputs("user=", out);
    for (size_t i = 0; i < suite_ustr_length(record->UserNo); ++i)
        fputc(record->UserNo[i] < 128 ? (char)record->UserNo[i] : '?', out);
    fprintf(out, " application=%d connection=%d panel=%d\n", record->MainApp != NULL,
            record->MainADOC != NULL, record->MainPanel != NULL);
    fclose(out);
}
