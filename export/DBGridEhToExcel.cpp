#include "export/DBGridEhToExcel.h"
#include "export/CellFormatter.h"
#include "export/SharedFormatting.h"

#include "common/ModuleState.h"
#include "runtime/data/DB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/os/ReplaceFile.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <stdexcept>

namespace {

std::function<QDateTime()> &makerClock()
{
    static std::function<QDateTime()> c;
    return c;
}

QDateTime now()
{
    return makerClock() ? makerClock()() : QDateTime::currentDateTime();
}

using ModuleState::messageBox;

// The whole application's cursor, through the module's screen object when there is one.
class Hourglass final
{
public:
    Hourglass()
    {
        if (TScreen *screen = ModuleState::screen()) {
            m_screen = screen;
            screen->SetCursor(crHourGlass);
        } else if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_overridden = true;
        }
    }
    ~Hourglass()
    {
        if (m_screen)
            m_screen->SetCursor(crDefault);
        else if (m_overridden)
            QGuiApplication::restoreOverrideCursor();
    }
    Q_DISABLE_COPY_MOVE(Hourglass)

private:
    QPointer<TScreen> m_screen;
    bool m_overridden = false;
};

constexpr int kCellsPerClockRead = 16;

} // namespace


// Buffered record writer: records are appended to its buffer, which goes to the file whenever
// it holds 64 KiB.
class TDBGridEhToExcel::Writer final
{
public:
    explicit Writer(TReplaceFile *file) : m_file(file) {}
    Q_DISABLE_COPY_MOVE(Writer)

    Biff::RecordBuffer &buffer() { return m_buffer; }
    void flushIfFull()
    {
        if (m_buffer.size() >= kFlushSize)
            flush();
    }
    void flush()
    {
        write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    // Records made elsewhere, after the buffered ones.
    void write(const Biff::RecordBuffer &records)
    {
        flush();
        write(records.data(), records.size());
    }

private:
    static constexpr qsizetype kFlushSize = 64 * 1024;

    void write(const char *data, qsizetype size)
    {
        if (size > 0 && !m_file->write(data, size))
            throw std::runtime_error(m_file->errorString().toStdString());
    }

    TReplaceFile *m_file;
    // A flush's worth and the longest record.
    Biff::RecordBuffer m_buffer{kFlushSize + 12 + Biff::MaxLabelBytes};
};

// ---------------------------------------------------------------- TDBGridEhTitle

void TDBGridEhTitle::GetTitleData(TTitleCell &TitleCell)
{
    FColumnCount = 0;
    FRowCount = 1;
    TitleCell.clear();
    if (!FDBGridEh)
        return;
    FColumnCount = FDBGridEh->VisibleColumnCount();
    for (int i = 0; i < FDBGridEh->ColumnCount(); ++i)
        FRowCount = qMax<int32_t>(FRowCount, 1 + static_cast<int32_t>(FDBGridEh->Columns(i)->Caption().count(QLatin1Char('|'))));
    TitleCell.assign(static_cast<size_t>(FColumnCount), std::vector<QString>(static_cast<size_t>(FRowCount)));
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

TDBGridEhToExcel::~TDBGridEhToExcel()
{
    destroyProgressForm();
}

void TDBGridEhToExcel::setClock(std::function<QDateTime()> c)
{
    makerClock() = std::move(c);
}

void TDBGridEhToExcel::prepareFields(TDataSet *dataSet)
{
    for (int i = 0; i < FDBGridEh->ColumnCount(); ++i) {
        TcxGridDBColumn *column = FDBGridEh->Columns(i);
        TField *field = dataSet->FieldByName(column->FieldName());   // raises when missing
        field->SetIndex(i);
        field->SetDisplayLabel(column->Caption());
        field->SetVisible(column->Visible());
    }
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        TField *field = dataSet->Fields(i);
        if (field->DisplayLabel().contains(QStringLiteral("*****")))
            field->SetVisible(false);
    }
}

int TDBGridEhToExcel::titleRows() const
{
    const bool dateLine = !FBeginDate.trimmed().isEmpty() || !FEndDate.trimmed().isEmpty();
    return 2 + (dateLine ? 1 : 0);
}

bool TDBGridEhToExcel::ExportToExcel()
{
    m_outcome = Outcome::NotStarted;
    m_lastError.clear();

    TDataSet *dataSet = FDBGridEh ? FDBGridEh->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active() || dataSet->IsEmpty())
        return false;
    if (FFileName.trimmed().isEmpty())
        return false;

    prepareFields(dataSet);

    // A worksheet has 65,536 rows: refuse before anything is written.
    {
        TDBGridEhTitle title;
        title.SetDBGridEh(FDBGridEh);
        TTitleCell cells;
        title.GetTitleData(cells);
        const qint64 rows = static_cast<qint64>(titleRows()) + title.RowCount() + dataSet->RecordCount();
        if (rows > MaxRows) {
            m_outcome = Outcome::TooLarge;
            m_lastError = QStringLiteral("导出需要 %1 行，超过了 Excel 工作表最多 %2 行的限制，无法导出。"
                                         "请缩小查询范围后再导出。")
                              .arg(rows)
                              .arg(MaxRows);
            messageBox(m_lastError, QStringLiteral("提示"), MB::OK | MB::ICONWARNING);
            return false;
        }
    }

    bool result = false;
    {
        Hourglass hourglass;
        try {
            // A target that may not be replaced is refused before anyone is asked.
            TReplaceFile file(FFileName);
            if (!file.open())
                throw std::runtime_error(file.errorString().toStdString());
            if (file.replacesExisting()) {
                const int answer = messageBox(QStringLiteral("已存在文件（") + FFileName + QStringLiteral("），是否覆盖？"),
                                              QStringLiteral("提示"),
                                              MB::YESNO | MB::ICONQUESTION | MB::DEFBUTTON2);
                if (answer != IDYES) {
                    m_outcome = Outcome::Declined;
                    destroyProgressForm();
                    return false;
                }
            }
            if (FShowProgress)
                createProgressForm(dataSet);

            result = writeSheet(&file, dataSet);
            if (result) {
                // On disk before it takes the old file's place: a crash leaves one or the other.
                if (!file.commit(true))
                    throw std::runtime_error(file.errorString().toStdString());
                m_outcome = Outcome::Written;
            } else {
                file.discard();
                m_outcome = Quit ? Outcome::Cancelled : Outcome::Failed;
                if (m_outcome == Outcome::Failed && m_lastError.isEmpty())
                    m_lastError = QStringLiteral("数据集未能读到末尾");
            }
        } catch (const std::exception &error) {
            result = false;
            m_outcome = Outcome::Failed;
            m_lastError = QString::fromStdString(error.what());
        } catch (...) {
            result = false;
            m_outcome = Outcome::Failed;
            m_lastError = QStringLiteral("未知错误");
        }
        destroyProgressForm();
    }
    return result;
}

bool TDBGridEhToExcel::writeSheet(TReplaceFile *file, TDataSet *dataSet)
{
    Writer writer(file);
    Stream = &writer;
    struct Reset
    {
        TDBGridEhToExcel *self;
        ~Reset() { self->Stream = nullptr; }
    } reset{this};
    Biff::RecordBuffer &out = writer.buffer();

    FCol = 0;
    FRow = 0;
    out.append(Biff::bof());
    out.append(Biff::codePage(CodePage::ansiCodePage()));

    // Title block.
    out.label(0, 3, Biff::labelText(FTitleName));
    FRow = 1;
    if (!FBeginDate.trimmed().isEmpty() || !FEndDate.trimmed().isEmpty()) {
        if (!FBeginDate.trimmed().isEmpty())
            out.label(FRow, 0, Biff::labelText(FBeginDate));
        if (!FEndDate.trimmed().isEmpty())
            out.label(FRow, 5, Biff::labelText(FEndDate));
        ++FRow;
    }
    out.label(FRow, 0, Biff::labelText(QStringLiteral("制表人：") + FUserName));
    out.label(FRow, 5, Biff::labelText(QStringLiteral("制表时间：") + LocaleFormats::formatDateTime(now())));
    ++FRow;
    FCol = 0;

    // Header rows; a failure here leaves the data rows to be written all the same.
    try {
        TDBGridEhTitle title;
        title.SetDBGridEh(FDBGridEh);
        TTitleCell cells;
        title.GetTitleData(cells);
        for (int r = 0; r < title.RowCount(); ++r) {
            for (int c = 0; c < title.ColumnCount(); ++c)
                out.label(FRow, c, Biff::labelText(cells[static_cast<size_t>(c)][static_cast<size_t>(r)]));
            ++FRow;
        }
    } catch (const std::exception &) {
    }
    FCol = 0;
    writer.flushIfFull();

    if (!writeRecords(dataSet)) {
        writer.flush();
        return false;
    }
    out.append(Biff::eof());
    writer.flush();
    return true;
}

namespace {

// One cell through its field: values being edited and what the cell formatter leaves to the
// field. Dates, times, booleans and numbers of the text rule read as text in the locale formats.
void writeField(Biff::RecordBuffer &out, int row, int col, TField *field, CellRule rule)
{
    if (field->IsNull()) {
        out.blank(row, col);
        return;
    }
    switch (rule) {
    case CellRule::Blank: out.blank(row, col); break;
    case CellRule::Integer: out.integer(row, col, field->AsLargeInt()); break;
    case CellRule::Bytes: out.label(row, col, Biff::hexText(field->AsBytes())); break;
    case CellRule::Float: out.number(row, col, field->AsFloat()); break;
    case CellRule::Blob: out.label(row, col, QByteArray()); break;
    case CellRule::Text: out.label(row, col, Biff::labelText(field->AsString())); break;
    }
}

} // namespace

bool TDBGridEhToExcel::writeRecords(TDataSet *dataSet)
{
    QPointer<TDataSet> guard(dataSet);
    dataSet->DisableControls();
    FBookMark = dataSet->GetBookmark();
    Quit = false;

    const TRecordReader reader(dataSet);
    const int fieldCount = reader.count();
    std::vector<CellRule> rules;
    std::vector<TFieldType> types;
    for (int i = 0; i < fieldCount; ++i) {
        rules.push_back(cellRuleFor(reader.field(i)));
        types.push_back(reader.field(i)->DataType());
    }
    CellFormatter formatter(rules, types);

    // Pending window messages go through at least every 10 ms (and after the first cell), so
    // the progress window paints and its cancel button answers. The clock is read every few
    // cells, and the gauge moves only then (it repaints at once when it visibly moves).
    QElapsedTimer slice;
    slice.start();
    bool firstCell = true;
    int sinceClock = 0;
    auto letMessagesThrough = [&](bool readClock) {
        if (!firstCell && !readClock && ++sinceClock < kCellsPerClockRead)
            return;
        sinceClock = 0;
        if (firstCell || slice.elapsed() >= 10) {
            firstCell = false;
            if (FShowProgress && FGauge && guard && guard->Active())
                FGauge->setValue(guard->RecNo());
            QCoreApplication::processEvents();
            slice.restart();
            if (!guard || !guard->Active())
                throw std::runtime_error("导出中数据集已被关闭");
        }
    };

    bool atEnd = false;
    auto finish = [&] {
        if (!guard)
            return;
        atEnd = guard->Eof();
        if (guard->BookmarkValid(FBookMark))
            guard->GotoBookmark(FBookMark);
        guard->EnableControls();
    };

    Writer &writer = *Stream;
    Biff::RecordBuffer &out = writer.buffer();
    try {
        dataSet->First();
        const int records = dataSet->RecordCount();
        if (dataSet->State() == TDataSetState::dsBrowse && SharedFormatting::suits(records, reader, formatter)) {
            // Records formatted on two threads: the cursor moves block by block as they are
            // written, and a cancel stops the export behind the last block of a round.
            SharedFormatting shared(reader, rules, types, FRow);
            const auto writeBlock = [&](const Biff::RecordBuffer &cells, int count) {
                writer.write(cells);
                dataSet->MoveBy(count);
                FRow += count;
            };
            // Records are read by position: what the window messages did must not have moved them.
            const auto messagesThrough = [&] {
                letMessagesThrough(true);
                if (dataSet->State() != TDataSetState::dsBrowse || dataSet->RecordCount() != records)
                    throw std::runtime_error("导出中数据集已被改动");
                reader.verify();
            };
            messagesThrough();   // the progress window shows before the first round
            for (int from = 0; from < records && !Quit;) {
                const int to = qMin(records, from + SharedFormatting::kRoundRecords);
                shared.round(from, to, writeBlock);
                from = to;
                messagesThrough();
            }
        } else {
            std::vector<TCellValue> cells(static_cast<size_t>(fieldCount));
            while (!dataSet->Eof() && !Quit) {
                reader.read(cells.data());
                for (int i = 0; i < fieldCount; ++i) {
                    if (!formatter.append(out, FRow, i, cells[static_cast<size_t>(i)]))
                        writeField(out, FRow, FCol, reader.field(i), rules[static_cast<size_t>(i)]);
                    writer.flushIfFull();
                    if (FCol == fieldCount - 1) {
                        ++FRow;
                        FCol = 0;
                    } else {
                        ++FCol;
                    }
                    letMessagesThrough(false);
                    if (Quit)
                        break;
                }
                if (Quit)
                    break;
                dataSet->Next();
            }
        }
    } catch (...) {
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
    return atEnd && !Quit;
}

void TDBGridEhToExcel::createProgressForm(TDataSet *dataSet)
{
    if (FProgressForm)
        return;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    try {
        auto *form = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        FProgressForm = form;
        form->setObjectName(QStringLiteral("FProgressForm"));
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->resize(300, 110);
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            form->move(area.center().x() - 150, area.center().y() - 55);
        }
        QFont font(QStringLiteral("宋体"));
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
        gauge->setMaximum(qMax(0, dataSet->RecordCount()));
        gauge->setValue(0);

        auto *cancel = new QPushButton(QStringLiteral("取消"), panel);
        FCancle = cancel;
        cancel->setObjectName(QStringLiteral("FCancle"));
        cancel->setGeometry(120, 75, 50, 20);
        connect(cancel, &QPushButton::clicked, this, &TDBGridEhToExcel::cancelClicked);
    } catch (...) {
        // The window shows as far as it was built.
    }
    if (FProgressForm) {
        FProgressForm->show();
        FProgressForm->repaint();
    }
}

void TDBGridEhToExcel::destroyProgressForm()
{
    delete FProgressForm.data();
    FProgressForm = nullptr;
}

void TDBGridEhToExcel::cancelClicked()
{
    Cancel = true;
    if (messageBox(QStringLiteral("真的要中止数据的导出吗？"), QStringLiteral("确认"),
                   MB::YESNO | MB::ICONQUESTION) == IDYES)
        Quit = true;
    Cancel = false;
}
