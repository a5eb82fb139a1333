/*
 * Exports the rows of a grid's data set to a sheet file, with questions to the operator and a
 * progress window. ExportToExcel() first carries the grid's column order, captions and visibility
 * over to the fields, refuses a sheet too tall for the format, and asks before replacing a file.
 * writeSheet() then sends the title block, the header and the records through a SheetWriter, and
 * the result takes the target's place only when it is committed. While records are written, pace()
 * lets window messages through, so a confirmed cancel can set Quit and stop the loop. The outcome
 * and error texts stay in members for the caller.
 */
#include "export/DBGridEhToExcel.h"

#include "runtime/data/DB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/os/ReplaceFile.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/FontAliases.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <cerrno>
#include <stdexcept>

namespace {

// One clock is shared by all exporters. As a static inside the function it is built on first use,
// so setClock() works however early it is called.
std::function<QDateTime()> &makerClock()
{
    static std::function<QDateTime()> c;
    return c;
}

QDateTime now()
{
    return makerClock() ? makerClock()() : QDateTime::currentDateTime();
}

// The hourglass for the whole application while it lives: the operator's, or the
// application's override cursor.
class Hourglass final
{
public:
    // Keeps a reference to the callback, not a copy: the function must outlive this object and
    // stay the same, so that the call with true is matched by one with false.
    explicit Hourglass(const std::function<void(bool)> &busy) : m_busy(busy)
    {
        if (m_busy) {
            m_busy(true);
        } else if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_overridden = true;
        }
    }
    ~Hourglass()
    {
        // Override cursors stack, so one is removed only when this object added it; otherwise
        // another owner's cursor would be taken away.
        if (m_busy)
            m_busy(false);
        else if (m_overridden)
            QGuiApplication::restoreOverrideCursor();
    }
    Q_DISABLE_COPY_MOVE(Hourglass)

private:
    const std::function<void(bool)> &m_busy;
    bool m_overridden = false;
};

// What a failure of the system means to the operator, and what to do.
QString sentenceFor(int code)
{
    // The codes are errno values, grouped by the remedy the operator is offered.
    switch (code) {
    case EACCES:
    case EPERM: return QStringLiteral("没有在这个位置写入文件的权限。请选择自己有权写入的文件夹（例如“文档”）后再导出。");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("磁盘已满（或超出了磁盘配额），文件没有写完。请清理磁盘空间（包括临时文件夹 %1），"
                                       "或选择其他磁盘后再导出。").arg(QDir::toNativeSeparators(QDir::tempPath()));
    case EROFS: return QStringLiteral("这个位置是只读的，不能写入。请选择其他文件夹后再导出。");
    case ENOENT:
    case ENOTDIR: return QStringLiteral("文件夹不存在。请在保存对话框中选择一个存在的文件夹。");
    case ENAMETOOLONG: return QStringLiteral("文件名或路径太长。请使用较短的文件名后再导出。");
    case EFBIG: return QStringLiteral("文件超过了该磁盘允许的大小。请缩小查询范围，或选择其他磁盘后再导出。");
    case EIO: return QStringLiteral("写入磁盘时出错。请检查磁盘或选择其他位置后再导出。");
    default: return QStringLiteral("写入文件时出错，文件没有导出。请选择其他位置后重试。");
    }
}

// A count with its thousands grouped, as the locale formats write it.
QString thousands(qint64 n)
{
    return LocaleFormats::formatFloat(static_cast<double>(n), 0, true);
}

} // namespace


// ---------------------------------------------------------------- TDBGridEhTitle

void TDBGridEhTitle::GetTitleData(TTitleCell &TitleCell)
{
    // Builds the header as TitleCell[column][row], with one entry per visible column and as many
    // rows as the deepest caption has parts. Captions "A|B" and "C" give two rows, and the second
    // column holds "C" above an empty string. Without a grid the result is empty and the row count
    // is 1.
    FColumnCount = 0;
    FRowCount = 1;
    TitleCell.clear();
    if (!FDBGridEh)
        return;
    FColumnCount = FDBGridEh->VisibleColumnCount();
    // Hidden columns count here too, so a hidden caption with two bars still makes three header
    // rows.
    for (int i = 0; i < FDBGridEh->ColumnCount(); ++i)
        FRowCount = qMax<int32_t>(FRowCount, 1 + static_cast<int32_t>(FDBGridEh->Columns(i)->Caption().count(QLatin1Char('|'))));
    TitleCell.assign(static_cast<size_t>(FColumnCount), std::vector<QString>(static_cast<size_t>(FRowCount)));
    // `c` counts visible columns while `i` counts all of them, which closes the gaps hidden
    // columns would leave.
    int c = 0;
    for (int i = 0; i < FDBGridEh->ColumnCount(); ++i) {
        TcxGridDBColumn *column = FDBGridEh->Columns(i);
        if (!column->Visible())
            continue;
        const QStringList parts = column->Caption().split(QLatin1Char('|'));
        for (int k = 0; k < parts.size() && k < FRowCount; ++k)
            TitleCell[static_cast<size_t>(c)][static_cast<size_t>(k)] = parts.at(k);
        ++c;
    }
}

// ---------------------------------------------------------------- TDBGridEhToExcel

TDBGridEhToExcel::TDBGridEhToExcel(QObject *AOwner) : QObject(AOwner) {}

// The progress window has no parent, so Qt's ownership would not delete it together with this
// object.
TDBGridEhToExcel::~TDBGridEhToExcel()
{
    destroyProgressForm();
}

void TDBGridEhToExcel::setClock(std::function<QDateTime()> c)
{
    makerClock() = std::move(c);
}

// Gives the field of grid column i the index i, which lets writeRecords() use column positions as
// field positions. A column whose field is missing raises here.
void TDBGridEhToExcel::prepareFields(TDataSet *dataSet)
{
    for (int i = 0; i < FDBGridEh->ColumnCount(); ++i) {
        TcxGridDBColumn *column = FDBGridEh->Columns(i);
        TField *field = dataSet->FieldByName(column->FieldName());   // raises when missing
        field->SetIndex(i);
        field->SetDisplayLabel(column->Caption());
        field->SetVisible(column->Visible());
    }
    // Runs after the columns so that the marker overrides their visibility, and covers fields
    // without a column as well. writeRecords() chooses its columns by the grid's own visibility,
    // so a marked field keeps its place in the row but its cells are blank.
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        TField *field = dataSet->Fields(i);
        if (field->DisplayLabel().contains(QStringLiteral("*****")))
            field->SetVisible(false);
    }
}

// Counts the title line, the line with maker and time, and the optional date line. It has to agree
// with the rows writeSheet() writes, or the check against the row limit would use a wrong total.
int TDBGridEhToExcel::titleRows() const
{
    const bool dateLine = !FBeginDate.trimmed().isEmpty() || !FEndDate.trimmed().isEmpty();
    return 2 + (dateLine ? 1 : 0);
}

// Tells the operator when the sheet has more rows than the format holds.
bool TDBGridEhToExcel::refuseTooLarge(qint64 rows)
{
    const qint64 limit = ExportFormats::maxRows(m_format);
    // A limit of zero or less means that the format has none.
    if (limit <= 0 || rows <= limit)
        return false;
    m_outcome = Outcome::TooLarge;
    QString text = QStringLiteral("导出需要 %1 行（含标题和表头），超过了%2最多 %3 行的限制，无法导出。\n")
                       .arg(thousands(rows), m_format == ExportFormat::Xls ? QStringLiteral("“Excel 97-2003 工作簿（.xls）”")
                                                                            : QStringLiteral("“Excel 工作簿（.xlsx）”"),
                            thousands(limit));
    if (m_format == ExportFormat::Xls)
        text += QStringLiteral("“Excel 工作簿（.xlsx）”最多可容纳 %1 行：请重新导出，在保存对话框中选择"
                               "“%2”，或把文件名的扩展名写成 .xlsx。")
                    .arg(thousands(ExportFormats::maxRows(ExportFormat::Xlsx)), ExportFormats::filter(ExportFormat::Xlsx));
    else
        text += QStringLiteral("请重新导出，选择不限行数的“%1”，或缩小查询范围后再导出。")
                    .arg(ExportFormats::filter(ExportFormat::Csv));
    m_lastError = text;
    messageBox(text, QStringLiteral("提示"), MB::OK | MB::ICONWARNING);
    return true;
}

// The operator's callback, when set, answers in place of a real message box.
int TDBGridEhToExcel::messageBox(const QString &text, const QString &caption, int flags) const
{
    if (m_operator.messageBox)
        return m_operator.messageBox(text, caption, flags);
    TApplication standIn;
    return standIn.MessageBox(text, caption, flags);
}

// The operator's sentence in LastError, the system's or driver's text in LastErrorDetail.
void TDBGridEhToExcel::failed(const std::exception &error)
{
    m_outcome = Outcome::Failed;
    const QString text = QString::fromStdString(error.what());
    m_lastDetail.clear();
    // A system failure with code 0 has no errno to translate, so it is left to the branches below.
    if (const auto *system = dynamic_cast<const SystemFailure *>(&error); system && system->code() != 0) {
        m_lastError = sentenceFor(system->code());
        m_lastDetail = text;
    } else if (dynamic_cast<const EDatabaseError *>(&error)) {
        m_lastError = QStringLiteral("读取查询结果时出错，文件没有导出。请重新查询后再导出。");
        m_lastDetail = text;
    } else {
        m_lastError = text;   // ours, already the operator's sentence
    }
}

// Returns true only once the finished file has been committed. In other cases the outcome tells an
// export that never started from one declined, cancelled, too large or failed.
bool TDBGridEhToExcel::ExportToExcel()
{
    // Cleared before the first early return, so a call that does nothing cannot show the result of
    // an earlier one.
    m_outcome = Outcome::NotStarted;
    m_lastError.clear();
    m_lastDetail.clear();
    m_losses = {};

    TDataSet *dataSet = FDBGridEh ? FDBGridEh->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active() || dataSet->IsEmpty())
        return false;
    if (FFileName.trimmed().isEmpty())
        return false;

    // Must run before the layout is read. It stands outside the try block, so a missing field
    // reaches the caller as an exception.
    prepareFields(dataSet);

    // Refused before anything is written when the format cannot hold the sheet.
    {
        TDBGridEhTitle title;
        title.SetDBGridEh(FDBGridEh);
        TTitleCell cells;
        title.GetTitleData(cells);
        // The total is title rows, header rows and records: without a date line and with one
        // header row, 65533 records make 2 + 1 + 65533 = 65536 rows.
        if (refuseTooLarge(static_cast<qint64>(titleRows()) + title.RowCount() + dataSet->RecordCount()))
            return false;
    }

    bool result = false;
    {
        Hourglass hourglass(m_operator.busy);
        try {
            // A target that may not be replaced is refused before anyone is asked.
            ReplaceFile file(FFileName);
            if (!file.open())
                SheetFile::raise(file);
            if (file.replacesExisting()) {
                // The second button, No, is the default, so pressing Enter does not agree to the
                // overwrite.
                const int answer = messageBox(QStringLiteral("已存在文件（") + FFileName + QStringLiteral("），是否覆盖？"),
                                              QStringLiteral("提示"),
                                              MB::YESNO | MB::ICONQUESTION | MB::DEFBUTTON2);
                // Anything but a clear yes counts as no. This return skips the common clean-up
                // below, so it removes the progress window itself.
                if (answer != IDYES) {
                    m_outcome = Outcome::Declined;
                    destroyProgressForm();
                    return false;
                }
            }
            if (FShowProgress)
                createProgressForm(dataSet);

            SheetFile sheet(file);
            result = writeSheet(&sheet, dataSet);
            if (result) {
                // On disk before it takes the old file's place: a crash leaves one or the other.
                if (!file.commit(true))
                    SheetFile::raise(file);
                m_outcome = Outcome::Written;
            } else {
                // The sheet is incomplete, so it is dropped instead of committed. Quit tells a
                // cancel from a data set that stopped before its end.
                file.discard();
                m_outcome = Quit ? Outcome::Cancelled : Outcome::Failed;
                if (m_outcome == Outcome::Failed && m_lastError.isEmpty())
                    m_lastError = QStringLiteral("数据集未能读到末尾");
            }
        } catch (const std::exception &error) {
            // Needed because a failed commit throws when `result` is already true.
            result = false;
            failed(error);
        } catch (...) {
            result = false;
            m_outcome = Outcome::Failed;
            m_lastError = QStringLiteral("未知错误");
        }
        destroyProgressForm();
    }
    return result;
}

// Calls the writer in a fixed order: title texts, header, records, summary, finish. FRow carries
// the next free row through these steps and is also where writeRecords() starts.
bool TDBGridEhToExcel::writeSheet(SheetFile *file, TDataSet *dataSet)
{
    Stream = file;
    // Clears Stream on return and on exceptions alike, so it does not keep pointing at a SheetFile
    // that lives in the caller's scope.
    struct Reset
    {
        TDBGridEhToExcel *self;
        ~Reset() { self->Stream = nullptr; }
    } reset{this};
    const std::unique_ptr<SheetWriter> writer = SheetWriter::create(m_format, *file, FTitleName);

    // Title block.
    FCol = 0;
    writer->text(0, 3, FTitleName);
    FRow = 1;
    // The same test as in titleRows(). With either date given, the dates take row 1 and the maker
    // line moves to row 2; without them the maker line is in row 1.
    if (!FBeginDate.trimmed().isEmpty() || !FEndDate.trimmed().isEmpty()) {
        if (!FBeginDate.trimmed().isEmpty())
            writer->text(FRow, 0, FBeginDate);
        if (!FEndDate.trimmed().isEmpty())
            writer->text(FRow, 5, FEndDate);
        ++FRow;
    }
    writer->text(FRow, 0, QStringLiteral("制表人：") + FUserName);
    writer->text(FRow, 5, QStringLiteral("制表时间：") + LocaleFormats::formatDateTime(now()));
    ++FRow;
    FCol = 0;

    // Header rows; a failure here leaves the data rows to be written all the same.
    try {
        TDBGridEhTitle title;
        title.SetDBGridEh(FDBGridEh);
        TTitleCell cells;
        title.GetTitleData(cells);
        writer->header(cells, title.RowCount(), FRow);
        // Advances only after header() has succeeded. If it throws with FRow at 3, the data rows
        // start at 3 instead of below the header.
        FRow += title.RowCount();
    } catch (const std::exception &) {
    }
    FCol = 0;

    // An incomplete run returns without finish(), and the caller then discards the file.
    if (!writeRecords(*writer, dataSet))
        return false;
    if (!m_summary.empty())
        writer->summary(m_summary);
    if (FGauge)
        FGauge->setRange(0, 0);   // busy while the file is completed
    // Without a data set, pace() leaves the gauge alone and skips the check for a closed data set,
    // but the cancel button still answers. That is why Quit is tested again at the end.
    writer->finish([this] { pace(nullptr); });
    m_losses = writer->losses();
    return !Quit;
}

// Lets pending window messages through at least every 10 ms (and at the first call), so the
// progress window paints and its cancel button answers. While the records are written (a
// data set given) the gauge moves then, and a data set closed meanwhile raises.
void TDBGridEhToExcel::pace(TDataSet *dataSet)
{
    // m_paced is tested first because m_slice has not been started for this run before the first
    // call.
    if (m_paced && m_slice.elapsed() < 10)
        return;
    m_paced = true;
    // Handling messages can run code that deletes the data set. The QPointer then becomes null,
    // where the plain pointer would give no sign of it.
    const QPointer<TDataSet> guard(dataSet);
    if (dataSet && FShowProgress && FGauge && dataSet->Active())
        FGauge->setValue(dataSet->RecNo());
    QCoreApplication::processEvents();
    // Restarted after the messages are handled, so time spent in them, such as an open cancel
    // question, does not use up the next 10 ms.
    m_slice.restart();
    if (dataSet && (!guard || !guard->Active()))
        throw std::runtime_error("导出中数据集已被关闭");
}

// Walks the data set from its first record to the end, then puts it back on the record where it
// stood. Controls are disabled meanwhile so that the views do not follow each step.
bool TDBGridEhToExcel::writeRecords(SheetWriter &writer, TDataSet *dataSet)
{
    QPointer<TDataSet> guard(dataSet);
    dataSet->DisableControls();
    FBookMark = dataSet->GetBookmark();
    Quit = false;
    m_paced = false;

    // Built after prepareFields() has ordered the fields, so the reader's positions match the
    // grid's columns.
    const RecordReader reader(dataSet);
    RecordLayout layout;
    layout.reader = &reader;
    // Rules and types cover all the reader's fields, hidden ones included, because values are
    // looked up by field position; shownFields then picks those to be written.
    for (int i = 0; i < reader.count(); ++i) {
        layout.rules.push_back(cellRuleFor(reader.field(i)));
        layout.types.push_back(reader.field(i)->DataType());
    }
    for (int i = 0; i < FDBGridEh->ColumnCount(); ++i)
        if (FDBGridEh->Columns(i)->Visible()) {
            layout.shownFields.push_back(i);   // prepareFields put the column's field at i
            layout.shownWidths.push_back(FDBGridEh->Columns(i)->Width());
        }
    layout.firstRow = FRow;

    bool atEnd = false;
    // Puts the data set back on both the normal and the failing path. If it was deleted meanwhile,
    // there is nothing to restore.
    auto finish = [&] {
        if (!guard)
            return;
        // Read before the bookmark is followed, since moving back to the old record changes Eof.
        atEnd = guard->Eof();
        if (guard->BookmarkValid(FBookMark))
            guard->GotoBookmark(FBookMark);
        guard->EnableControls();
    };

    try {
        writer.beginRecords(layout);
        dataSet->First();
        std::vector<CellValue> cells(static_cast<size_t>(reader.count()));
        while (!dataSet->Eof() && !Quit) {
            reader.read(cells.data());
            writer.record(FRow, cells.data());
            ++FRow;
            dataSet->Next();
            // Called after Next(), so a cancel or a closed data set is noticed before another
            // record is read.
            pace(dataSet);
        }
    } catch (...) {
        // A failure while restoring is swallowed so that the exception rethrown below is the one
        // that stopped the export.
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
    // A cancel confirmed during the last record still counts as a cancel, although the end was
    // reached.
    return atEnd && !Quit;
}

// Does nothing when a window already exists or when the program has no QApplication, which widgets
// need. Trouble while building it does not stop the export.
void TDBGridEhToExcel::createProgressForm(TDataSet *dataSet)
{
    if (FProgressForm)
        return;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    try {
        auto *form = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        // Stored at once, so that a window left half built by an exception is still shown and
        // later deleted through this member.
        FProgressForm = form;
        form->setObjectName(QStringLiteral("FProgressForm"));
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->resize(300, 110);
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // 150 and 55 are half the window's 300 by 110, which centres it in the usable part of
            // the screen.
            form->move(area.center().x() - 150, area.center().y() - 55);
        }
        QFont font = SuiteFonts::formFont({u"宋体"});
        font.setPointSize(9);
        form->setFont(font);
        form->setAutoFillBackground(true);
        QPalette palette = form->palette();
        palette.setColor(QPalette::Window, Qt::black);
        form->setPalette(palette);

        auto *panel = new QFrame(form);
        panel->setObjectName(QStringLiteral("Panel"));
        panel->setGeometry(1, 1, 298, 108);   // the black border shows around it
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(1);
        panel->setAutoFillBackground(true);
        QPalette panelPalette = panel->palette();
        // The panel would otherwise inherit the black set on the form, so it takes the
        // application's own window colour.
        panelPalette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
        panel->setPalette(panelPalette);

        auto *label = new QLabel(QStringLiteral("正在导出数据，请稍候......"), panel);
        label->setObjectName(QStringLiteral("Label"));
        QFont bold = font;
        bold.setBold(true);
        label->setFont(bold);
        label->move(25, 25);
        label->adjustSize();

        auto *gauge = new QProgressBar(panel);
        FGauge = gauge;
        gauge->setObjectName(QStringLiteral("FGauge"));
        gauge->setGeometry(20, 50, 260, 13);
        gauge->setTextVisible(false);
        gauge->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: white; }"
                                            "QProgressBar::chunk { background-color: #0000FF; }"));
        gauge->setMinimum(0);
        // The maximum matches the record number that pace() sets. qMax turns a negative count into
        // 0, and a range of 0 to 0 shows as a busy bar.
        gauge->setMaximum(qMax(0, dataSet->RecordCount()));
        gauge->setValue(0);

        auto *cancel = new QPushButton(QStringLiteral("取消"), panel);
        FCancle = cancel;
        cancel->setObjectName(QStringLiteral("FCancle"));
        cancel->setGeometry(120, 75, 50, 20);
        // The click is delivered while pace() handles messages, so the slot runs in the middle of
        // the export, on the same call stack.
        connect(cancel, &QPushButton::clicked, this, &TDBGridEhToExcel::cancelClicked);
    } catch (...) {
        // The window shows as far as it was built.
    }
    if (FProgressForm) {
        FProgressForm->show();
        // Paints at once, since messages are not handled again until the first pace() call.
        FProgressForm->repaint();
    }
}

// Can be called repeatedly, since deleting null does nothing. The label, gauge and button are
// children of the window and go with it.
void TDBGridEhToExcel::destroyProgressForm()
{
    delete FProgressForm.data();
    FProgressForm = nullptr;
}

// A click alone stops nothing: writing waits while the question is open and goes on unless the
// answer is yes. Quit is then seen at the loop's next test, so no record is left half written.
void TDBGridEhToExcel::cancelClicked()
{
    Cancel = true;
    if (messageBox(QStringLiteral("真的要中止数据的导出吗？"), QStringLiteral("确认"),
                   MB::YESNO | MB::ICONQUESTION) == IDYES)
        Quit = true;
    Cancel = false;
}
