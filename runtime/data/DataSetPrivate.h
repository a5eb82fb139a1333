#pragma once
// Internal state of a data set (shared by DB.cpp and ADODB.cpp).

#include "runtime/data/DB.h"
#include "runtime/data/DataBackend.h"
#include "runtime/data/ResultStore.h"

#include <memory>
#include <vector>

struct TDataSet::Private
{
    TDataSetState state = TDataSetState::dsInactive;
    std::unique_ptr<ResultStore> store;
    std::vector<std::unique_ptr<TField>> fields;   // in field-list order
    std::vector<int> rows;                          // records -> store rows (filtered, sorted; deletes drop)
    int pos = -1;                                   // index into rows; -1 none
    bool eof = true;
    bool bof = true;
    quint32 generation = 0;                         // changes at every open (bookmarks)
    int disableCount = 0;
    bool pendingLayout = false;
    bool pendingRecord = false;
    std::vector<QVariant> editBuffer;               // per store column while editing
    std::vector<bool> modified;
    QString sort;
    QString filter;
    bool filtered = false;
    std::vector<FieldTextFilter> fieldFilters;          // active ones
    std::vector<bool> deleted;                      // per store row, once a record was deleted
    bool ascending = true;                          // rows in store order
    quint32 order = 0;                              // changes whenever rows change
    std::unique_ptr<DataCursor> cursor;             // while opening in steps
    std::unique_ptr<ResultStore> pending;           // the rows read so far then
    int batch = 0;                                  // rows per fetch then
    int finishing = -1;                             // then, once all rows are in: the next column to finish

    int storeRow() const { return pos >= 0 && pos < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(pos)] : -1; }
};

// Reads the cell of the current record (edit buffer first).
QVariant currentCell(const TDataSet *dataSet, int column);
