#pragma once
// The summary sheet of an .xlsx workbook: each table of counts with a chart beside it.

#include "export/SheetWriter.h"

struct lxw_workbook;

// Adds the sheet to a workbook that is still open; raises std::runtime_error on a library error.
void writeXlsxSummary(lxw_workbook *book, const SheetSummary &summary);
