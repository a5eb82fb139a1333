#include "export/DBGridEhToExcel.h"

#include "common/ModuleState.h"
#include "runtime/data/DB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>

#include <cstring>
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

TApplication *application()
{
    if (TApplication *app = ModuleState::application())
        return app;
    static TApplication *fallback = new TApplication;
    return fallback;
}

int messageBox(const QString &text, const QString &caption, int flags)
{
    return application()->MessageBox(text, caption, flags);
}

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

void put16(char *p, quint16 v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

void put32(char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putDouble(char *p, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

void cellHeader(char *p, quint16 type, quint16 length, quint16 row, quint16 col, quint16 xf)
{
    put16(p, type);
    put16(p + 2, length);
    put16(p + 4, row);
    put16(p + 6, col);
    put16(p + 8, xf);
}

constexpr quint16 kBof = 0x0809;
constexpr quint16 kCodePage = 0x0042;
constexpr quint16 kLabel = 0x0204;
constexpr quint16 kNumber = 0x0203;
constexpr quint16 kRk = 0x027E;
constexpr quint16 kBlank = 0x0201;
constexpr quint16 kEof = 0x000A;
constexpr quint16 kBlankFormat = 0x0017;
constexpr int kCellsPerClockRead = 16;

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Dates, times, booleans and numbers read as text in the locale formats.
QString cellText(TField *field)
{
    return field->AsString();
}

} // namespace

// ---------------------------------------------------------------- records

namespace Biff {

QByteArray bof()
{
    QByteArray r(12, '\0');
    put16(r.data(), kBof);
    put16(r.data() + 2, 8);
    put16(r.data() + 4, 0x0000);   // version
    put16(r.data() + 6, 0x0010);   // worksheet
    return r;                      // build and year 0
}

QByteArray codePage(int cp)
{
    QByteArray r(6, '\0');
    put16(r.data(), kCodePage);
    put16(r.data() + 2, 2);
    put16(r.data() + 4, static_cast<quint16>(cp));
    return r;
}

QByteArray label(quint16 row, quint16 col, const QByteArray &text)
{
    QByteArray r(12, '\0');
    const auto n = static_cast<quint16>(text.size());
    cellHeader(r.data(), kLabel, static_cast<quint16>(n + 8), row, col, 0);
    put16(r.data() + 10, n);
    return r + text;
}

QByteArray number(quint16 row, quint16 col, double value)
{
    QByteArray r(18, '\0');
    cellHeader(r.data(), kNumber, 14, row, col, 0);
    putDouble(r.data() + 10, value);
    return r;
}

QByteArray rk(quint16 row, quint16 col, qint32 value)
{
    QByteArray r(14, '\0');
    cellHeader(r.data(), kRk, 10, row, col, 0);
    put32(r.data() + 10, static_cast<quint32>(value) * 4u + 2u);
    return r;
}

QByteArray blank(quint16 row, quint16 col)
{
    QByteArray r(10, '\0');
    cellHeader(r.data(), kBlank, 6, row, col, kBlankFormat);
    return r;
}

QByteArray eof()
{
    QByteArray r(4, '\0');
    put16(r.data(), kEof);
    return r;
}

QByteArray labelText(const QString &text)
{
    QByteArray bytes = isAscii(text) ? text.toLatin1() : CodePage::fromUnicode(text);
    if (bytes.size() <= TDBGridEhToExcel::MaxLabelBytes)
        return bytes;
    // Longest prefix of whole characters that fits (a character's bytes never split).
    qsizetype lo = 0;
    qsizetype hi = qMin<qsizetype>(text.size(), TDBGridEhToExcel::MaxLabelBytes);
    QByteArray best;
    while (lo < hi) {
        qsizetype mid = (lo + hi + 1) / 2;
        if (mid < text.size() && text.at(mid).isLowSurrogate())
            --mid;
        if (mid <= lo) {
            hi = lo;
            break;
        }
        QByteArray candidate = CodePage::fromUnicode(text.left(mid));
        if (candidate.size() <= TDBGridEhToExcel::MaxLabelBytes) {
            lo = mid;
            best = std::move(candidate);
        } else {
            hi = mid - 1;
        }
    }
    if (best.isEmpty() && lo > 0)
        best = CodePage::fromUnicode(text.left(lo));
    return best;
}

} // namespace Biff

// Buffered record writer: each record goes in as its fixed part and its value.
class TDBGridEhToExcel::Writer final
{
public:
    explicit Writer(QIODevice *device) : m_device(device) {}
    Q_DISABLE_COPY_MOVE(Writer)

    void put(const char *data, qsizetype size)
    {
        if (m_used + size > kCapacity)
            flush();
        if (size > kCapacity) {
            writeDevice(data, size);
            return;
        }
        std::memcpy(m_buffer + m_used, data, static_cast<size_t>(size));
        m_used += size;
    }

    void flush()
    {
        if (m_used > 0)
            writeDevice(m_buffer, m_used);
        m_used = 0;
    }

    void label(int row, int col, const QByteArray &text)
    {
        char fixed[12];
        const auto n = static_cast<quint16>(text.size());
        cellHeader(fixed, kLabel, static_cast<quint16>(n + 8), static_cast<quint16>(row),
                   static_cast<quint16>(col), 0);
        put16(fixed + 10, n);
        put(fixed, sizeof fixed);
        put(text.constData(), text.size());
    }

    // A LABEL from text: ASCII goes straight into the buffer, anything else through the code page.
    void labelText(int row, int col, const QString &text)
    {
        const qsizetype n = text.size();
        if (n > TDBGridEhToExcel::MaxLabelBytes || n + 12 > kCapacity || !isAscii(text)) {
            label(row, col, Biff::labelText(text));
            return;
        }
        if (m_used + 12 + n > kCapacity)
            flush();
        char *p = m_buffer + m_used;
        cellHeader(p, kLabel, static_cast<quint16>(n + 8), static_cast<quint16>(row), static_cast<quint16>(col), 0);
        put16(p + 10, static_cast<quint16>(n));
        const QChar *units = text.constData();
        for (qsizetype i = 0; i < n; ++i)
            p[12 + i] = static_cast<char>(units[i].unicode());
        m_used += 12 + n;
    }

    void number(int row, int col, double value)
    {
        char fixed[10];
        char v[8];
        cellHeader(fixed, kNumber, 14, static_cast<quint16>(row), static_cast<quint16>(col), 0);
        putDouble(v, value);
        put(fixed, sizeof fixed);
        put(v, sizeof v);
    }

    void rk(int row, int col, qint32 value)
    {
        char fixed[10];
        char v[4];
        cellHeader(fixed, kRk, 10, static_cast<quint16>(row), static_cast<quint16>(col), 0);
        put32(v, static_cast<quint32>(value) * 4u + 2u);
        put(fixed, sizeof fixed);
        put(v, sizeof v);
    }

    void blank(int row, int col)
    {
        char fixed[10];
        cellHeader(fixed, kBlank, 6, static_cast<quint16>(row), static_cast<quint16>(col), kBlankFormat);
        put(fixed, sizeof fixed);
    }

    void raw(const QByteArray &record) { put(record.constData(), record.size()); }

private:
    static constexpr qsizetype kCapacity = 64 * 1024;

    void writeDevice(const char *data, qsizetype size)
    {
        while (size > 0) {
            const qint64 n = m_device->write(data, size);
            if (n <= 0)
                throw std::runtime_error(m_device->errorString().toStdString());
            data += n;
            size -= n;
        }
    }

    QIODevice *m_device;
    char m_buffer[kCapacity];
    qsizetype m_used = 0;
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
            if (QFileInfo::exists(FFileName)) {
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

            QSaveFile file(FFileName);
            file.setDirectWriteFallback(false);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                throw std::runtime_error(file.errorString().toStdString());
            result = writeSheet(&file, dataSet);
            if (result) {
                if (!file.commit())
                    throw std::runtime_error(file.errorString().toStdString());
                m_outcome = Outcome::Written;
            } else {
                file.cancelWriting();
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

bool TDBGridEhToExcel::writeSheet(QIODevice *device, TDataSet *dataSet)
{
    Writer writer(device);
    Stream = &writer;
    struct Reset
    {
        TDBGridEhToExcel *self;
        ~Reset() { self->Stream = nullptr; }
    } reset{this};

    FCol = 0;
    FRow = 0;
    writer.raw(Biff::bof());
    writer.raw(Biff::codePage(CodePage::ansiCodePage()));

    // Title block.
    writer.label(0, 3, Biff::labelText(FTitleName));
    FRow = 1;
    if (!FBeginDate.trimmed().isEmpty() || !FEndDate.trimmed().isEmpty()) {
        if (!FBeginDate.trimmed().isEmpty())
            writer.label(FRow, 0, Biff::labelText(FBeginDate));
        if (!FEndDate.trimmed().isEmpty())
            writer.label(FRow, 5, Biff::labelText(FEndDate));
        ++FRow;
    }
    writer.label(FRow, 0, Biff::labelText(QStringLiteral("制表人：") + FUserName));
    writer.label(FRow, 5, Biff::labelText(QStringLiteral("制表时间：") + LocaleFormats::formatDateTime(now())));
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
                writer.label(FRow, c, Biff::labelText(cells[static_cast<size_t>(c)][static_cast<size_t>(r)]));
            ++FRow;
        }
    } catch (const std::exception &) {
    }
    FCol = 0;

    if (!writeRecords(dataSet)) {
        writer.flush();
        return false;
    }
    writer.raw(Biff::eof());
    writer.flush();
    return true;
}

bool TDBGridEhToExcel::writeRecords(TDataSet *dataSet)
{
    QPointer<TDataSet> guard(dataSet);
    dataSet->DisableControls();
    FBookMark = dataSet->GetBookmark();
    Quit = false;

    enum class Rule { Blank, Integer, Bytes, Float, Blob, Text };
    const int fieldCount = dataSet->FieldCount();
    std::vector<TField *> fields(static_cast<size_t>(fieldCount));
    std::vector<Rule> rules(static_cast<size_t>(fieldCount));
    for (int i = 0; i < fieldCount; ++i) {
        TField *field = dataSet->Fields(i);
        fields[static_cast<size_t>(i)] = field;
        Rule rule = Rule::Text;
        if (!field->Visible())
            rule = Rule::Blank;
        else
            switch (field->DataType()) {
            case ftSmallint:
            case ftInteger:
            case ftWord:
            case ftAutoInc: rule = Rule::Integer; break;
            case ftBytes: rule = Rule::Bytes; break;
            case ftFloat:
            case ftCurrency:
            case ftBCD: rule = Rule::Float; break;
            default: rule = field->IsBlob() ? Rule::Blob : Rule::Text; break;
            }
        rules[static_cast<size_t>(i)] = rule;
    }

    // Pending window messages go through at least every 10 ms (and after the first cell), so
    // the progress window paints and its cancel button answers. The clock is read every few
    // cells, and the gauge moves only then (it repaints at once when it visibly moves).
    QElapsedTimer slice;
    slice.start();
    bool firstCell = true;
    int sinceClock = 0;
    auto letMessagesThrough = [&] {
        if (!firstCell && ++sinceClock < kCellsPerClockRead)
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
    try {
        dataSet->First();
        while (!dataSet->Eof() && !Quit) {
            for (int i = 0; i < fieldCount; ++i) {
                TField *field = fields[static_cast<size_t>(i)];
                if (field->IsNull()) {
                    writer.blank(FRow, FCol);
                } else {
                    switch (rules[static_cast<size_t>(i)]) {
                    case Rule::Blank: writer.blank(FRow, FCol); break;
                    case Rule::Integer: {
                        const qint64 v = field->AsLargeInt();
                        if (Biff::fitsRk(v))
                            writer.rk(FRow, FCol, static_cast<qint32>(v));
                        else
                            writer.number(FRow, FCol, static_cast<double>(v));
                        break;
                    }
                    case Rule::Bytes:
                        writer.label(FRow, FCol, field->AsBytes().toHex().toUpper());
                        break;
                    case Rule::Float: writer.number(FRow, FCol, field->AsFloat()); break;
                    case Rule::Blob: writer.label(FRow, FCol, QByteArray()); break;
                    case Rule::Text: writer.labelText(FRow, FCol, cellText(field)); break;
                    }
                }
                if (FCol == fieldCount - 1) {
                    ++FRow;
                    FCol = 0;
                } else {
                    ++FCol;
                }
                letMessagesThrough();
                if (Quit)
                    break;
            }
            if (Quit)
                break;
            dataSet->Next();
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
