#pragma once
// Writes the records behind a data-bound grid view into a spreadsheet file: title block,
// header rows from the column captions, one row per record. Optional progress window with a
// cancel button. The format is an Excel 97-2003 worksheet (a BIFF record stream) unless an
// Excel workbook (.xlsx) or a CSV text is asked for (ExportFormat); SheetWriter makes each
// format's bytes, everything else here is shared by all three.
//
// The sheet is written into a temporary file beside the target, synced, and put in place only
// when it is complete, so a failed or cancelled export leaves an existing file as it was and no
// partial file behind. What may be replaced follows the rules of ReplaceFile (links are written
// through; a non-regular, hard-linked or unwritable target is refused with a message naming it).
//
// Records are read straight from the data set's result, in the data set's order (its sort
// and filter), on the calling thread, letting window messages through every 10 ms; only the
// packing of an .xlsx runs on a thread of its own meanwhile.
//
// The exporter asks and tells the operator through what its caller gives it (Operator).

#include "export/ExportFormat.h"
#include "export/SheetWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QProgressBar;
class QPushButton;

class TcxGridDBTableView;
class TDataSet;

class TDBGridEhTitle final
{
public:
    TcxGridDBTableView *DBGridEh() const { return FDBGridEh; }
    void SetDBGridEh(TcxGridDBTableView *view) { FDBGridEh = view; }
    int ColumnCount() const { return FColumnCount; }
    int RowCount() const { return FRowCount; }

    void GetTitleData(TTitleCell &TitleCell);

private:
    TcxGridDBTableView *FDBGridEh = nullptr;
    int32_t FColumnCount = 0;
    int32_t FRowCount = 0;
};

class TDBGridEhToExcel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDBGridEhToExcel)
public:
    // How the last ExportToExcel ended.
    enum class Outcome {
        None,        // not run yet
        Written,     // whole sheet in place
        NotStarted,  // no open, non-empty data set or a blank file name
        Declined,    // the operator did not agree to overwrite the existing file
        TooLarge,    // more rows than the format holds (the operator was told)
        Cancelled,   // the operator confirmed cancelling
        Failed       // the file could not be written or a value not read: LastError()
    };
    // Stops a running export behind the cell it has just written, as a confirmed cancel.
    void Abort() { Quit = true; }

    // How the exporter reaches the operator. Empty members: a box of a stand-in application
    // object, the application's override cursor.
    struct Operator
    {
        // A message box; the answer as TApplication::MessageBox gives it.
        std::function<int(const QString &text, const QString &caption, int flags)> messageBox;
        // The hourglass on (true) and off.
        std::function<void(bool busy)> busy;
    };
    void SetOperator(Operator person) { m_operator = std::move(person); }

    explicit TDBGridEhToExcel(QObject *AOwner = nullptr);
    ~TDBGridEhToExcel() override;

    TcxGridDBTableView *DBGridEh() const { return FDBGridEh; }
    void SetDBGridEh(TcxGridDBTableView *view) { FDBGridEh = view; }
    bool ShowProgress() const { return FShowProgress; }
    void SetShowProgress(bool show) { FShowProgress = show; }
    QString TitleName() const { return FTitleName; }
    void SetTitleName(const QString &text) { FTitleName = text; }
    QString BeginDate() const { return FBeginDate; }
    void SetBeginDate(const QString &text) { FBeginDate = text; }
    QString EndDate() const { return FEndDate; }
    void SetEndDate(const QString &text) { FEndDate = text; }
    QString UserName() const { return FUserName; }
    void SetUserName(const QString &text) { FUserName = text; }
    QString FileName() const { return FFileName; }
    void SetFileName(const QString &text) { FFileName = text; }
    // The file format; .xls unless set.
    ExportFormat Format() const { return m_format; }
    void SetFormat(ExportFormat format) { m_format = format; }

    // Counts for a second sheet with charts, where the format holds one (.xlsx).
    void SetSummary(const SheetSummary &summary) { m_summary = summary; }

    // True only when every record was written and the sheet is in place.
    bool ExportToExcel();

    Outcome LastOutcome() const { return m_outcome; }
    // Why the last export failed, for the operator: what happened and what to do; empty
    // otherwise.
    QString LastError() const { return m_lastError; }
    // The system's or driver's own text behind LastError, where there is one.
    QString LastErrorDetail() const { return m_lastDetail; }
    // What the last written sheet could not hold as it stands (texts cut to fit a cell,
    // characters its code page lacks); the caller tells the operator.
    SheetLosses Losses() const { return m_losses; }

    // The progress window while an export runs with ShowProgress (object names "FProgressForm",
    // "FGauge", "FCancle").
    QWidget *ProgressForm() const { return FProgressForm; }

    // Clock of the maker line; tests fix it. Empty: the local time.
    static void setClock(std::function<QDateTime()> clock);

private:
    void prepareFields(TDataSet *dataSet);
    int titleRows() const;
    bool refuseTooLarge(qint64 rows);
    int messageBox(const QString &text, const QString &caption, int flags) const;
    void failed(const std::exception &error);
    bool writeSheet(SheetFile *file, TDataSet *dataSet);
    bool writeRecords(SheetWriter &writer, TDataSet *dataSet);
    void pace(TDataSet *dataSet);
    void createProgressForm(TDataSet *dataSet);
    void destroyProgressForm();
    void cancelClicked();

    int32_t FCol = 0;
    int32_t FRow = 0;
    QPointer<QWidget> FProgressForm;
    QPointer<QProgressBar> FGauge;
    QPointer<QPushButton> FCancle;   // spelled so by the suite's design, as is its object name
    SheetFile *Stream = nullptr;
    QByteArray FBookMark;
    bool FShowProgress = true;
    TcxGridDBTableView *FDBGridEh = nullptr;
    QString FBeginDate;
    QString FTitleName;
    QString FEndDate;
    QString FUserName;
    QString FFileName;
    bool Quit = false;
    bool Cancel = false;

    ExportFormat m_format = ExportFormat::Xls;
    Outcome m_outcome = Outcome::None;
    SheetSummary m_summary;
    SheetLosses m_losses;
    QString m_lastError;
    QString m_lastDetail;
    Operator m_operator;
    QElapsedTimer m_slice;     // since window messages last went through
    bool m_paced = false;      // they went through once in this export
};
