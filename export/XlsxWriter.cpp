// The .xlsx workbook, written by libxlsxwriter in its constant-memory mode: rows go to a
// scratch file of the library in the temporary folder as they come (removed from the folder
// at once, so nothing of it outlives the process), and closing the workbook packs them into
// the zip container, written straight into the exporter's temporary file beside the target.
#include "export/SheetWriter.h"
#include "export/XlsxSummary.h"

#include "runtime/os/LocaleFormats.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QUtf8StringView>

#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace {

// Longest text of a cell, in characters.
constexpr qsizetype kMaxCellChars = 32767;

// A failure of the library, with the system's error number where a file operation left one
// (a full disk).
SystemFailure libraryError(lxw_error error, int code)
{
    QString text = QStringLiteral("libxlsxwriter: ") + QString::fromUtf8(lxw_strerror(error));
    if (code != 0)
        text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(code)) + QLatin1Char(')');
    return SystemFailure(code != 0 ? code : EIO, text);
}

// A worksheet name the workbook accepts: at most 31 characters, none of []:*?/\\, not
// beginning or ending with an apostrophe. Empty (the writer's "Sheet1") when nothing is left.
QByteArray worksheetName(const QString &wanted)
{
    QString name;
    for (const QChar c : wanted)
        if (!QStringLiteral("[]:*?/\\").contains(c) && !c.isSurrogate() && c.isPrint())
            name += c;
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    name.truncate(31);
    while (name.endsWith(QLatin1Char('\'')))
        name.chop(1);
    return name.trimmed().toUtf8();
}

// A text as a cell of the workbook holds it: well-formed UTF-8, no NUL, at most
// kMaxCellChars characters, and literal "_xHHHH_" sequences kept from being read as escapes
// (their "_" becomes "_x005F_"). Written NUL-terminated at `out`; true when it was cut.
bool cellText(const char *text, qsizetype size, std::string &out)
{
    bool plain = size <= kMaxCellChars && std::memchr(text, '\0', static_cast<size_t>(size)) == nullptr;
    for (const char *p = text; plain && (p = static_cast<const char *>(std::memchr(p, '_', static_cast<size_t>(text + size - p)))); ++p)
        plain = !(p + 1 < text + size && p[1] == 'x');
    if (plain)
        plain = QUtf8StringView(text, size).isValidUtf8();
    if (plain) {
        out.assign(text, static_cast<size_t>(size));
        return false;
    }
    QString s = QString::fromUtf8(text, size);   // malformed bytes become U+FFFD
    s.replace(QChar(0), QChar::ReplacementCharacter);
    static const QRegularExpression escape(QStringLiteral("_(?=x[0-9A-Fa-f]{4}_)"));
    s.replace(escape, QStringLiteral("_x005F_"));
    const bool cut = s.size() > kMaxCellChars;
    if (cut) {
        qsizetype n = kMaxCellChars;
        if (s.at(n - 1).isHighSurrogate())
            --n;
        s.truncate(n);
    }
    const QByteArray utf8 = s.toUtf8();
    out.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    return cut;
}

// A date-time picture of the locale store as a number format of the workbook: M month, m
// minute, H and h hours, tt AM/PM, fff milliseconds, 'text' literal.
std::string numberFormat(const QString &picture)
{
    QString out;
    const auto quoted = [&](const QString &text) {
        if (!text.isEmpty())
            out += QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\\\"\"")) + QLatin1Char('"');
    };
    for (qsizetype i = 0; i < picture.size();) {
        const QChar c = picture.at(i);
        if (c == QLatin1Char('\'')) {
            QString text;
            for (++i; i < picture.size(); ++i) {
                if (picture.at(i) != QLatin1Char('\''))
                    text += picture.at(i);
                else if (i + 1 < picture.size() && picture.at(i + 1) == QLatin1Char('\''))
                    text += picture.at(++i);
                else
                    break;
            }
            ++i;
            quoted(text.isEmpty() ? QStringLiteral("'") : text);   // '' alone is a quote
            continue;
        }
        qsizetype run = 1;
        while (i + run < picture.size() && picture.at(i + run) == c)
            ++run;
        i += run;
        switch (c.unicode()) {
        case 'y': out += run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"); break;
        case 'M': out += QString(std::min<qsizetype>(run, 4), QLatin1Char('m')); break;
        case 'd': out += QString(std::min<qsizetype>(run, 4), QLatin1Char('d')); break;
        case 'H': case 'h': out += QString(std::min<qsizetype>(run, 2), QLatin1Char('h')); break;
        case 'm': out += QString(std::min<qsizetype>(run, 2), QLatin1Char('m')); break;
        case 's': out += QString(std::min<qsizetype>(run, 2), QLatin1Char('s')); break;
        case 't': out += QStringLiteral("AM/PM"); break;
        case 'f': case 'z': out += QString(std::min<qsizetype>(run, 3), QLatin1Char('0')); break;
        case '/': out += QString(run, c).replace(QStringLiteral("/"), QStringLiteral("\\/")); break;
        default:
            if (c.isLetter() || c == QLatin1Char('"'))
                quoted(QString(run, c));
            else
                out += QString(run, c);
        }
    }
    return out.toStdString();
}

// Days since 1899-12-30, the workbook's date-time numbers (1900 date system).
constexpr double kUnixEpochSerial = 25569;
constexpr double kMsecsPerDay = 86400000;

class XlsxWriter final : public SheetWriter
{
public:
    XlsxWriter(SheetFile &file, const QString &sheetName)
        : m_path(file.path()), m_scratchDir(QFile::encodeName(scratchFolder()))
    {
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_scratchDir.data();
        m_book = workbook_new_opt(m_path.constData(), &options);
        if (!m_book)
            throw SystemFailure(errno != 0 ? errno : ENOMEM, QStringLiteral("libxlsxwriter: cannot create the workbook"));
        const QByteArray name = worksheetName(sheetName);
        m_sheet = workbook_add_worksheet(m_book, name.isEmpty() ? nullptr : name.constData());
        if (!m_sheet) {
            const int code = errno;
            lxw_workbook_free(m_book);
            throw SystemFailure(code != 0 ? code : ENOMEM, QStringLiteral("libxlsxwriter: cannot add a worksheet"));
        }
    }

    ~XlsxWriter() override
    {
        if (m_book) {
            // Not closed: nothing is packed. The library leaves the rows' file to its caller.
            if (m_sheet && m_sheet->optimize_tmpfile) {
                std::fclose(m_sheet->optimize_tmpfile);
                m_sheet->optimize_tmpfile = nullptr;
            }
            lxw_workbook_free(m_book);
        }
    }
    Q_DISABLE_COPY_MOVE(XlsxWriter)

    void text(int row, int col, const QString &text) override
    {
        const QByteArray utf8 = text.toUtf8();
        writeText(row, col, utf8.constData(), utf8.size());
    }

    // Bold captions; the rows down to the header stay in view while the records scroll.
    void header(const TTitleCell &cells, int rowCount, int firstRow) override
    {
        lxw_format *bold = workbook_add_format(m_book);
        format_set_bold(bold);
        for (int r = 0; r < rowCount; ++r)
            for (size_t c = 0; c < cells.size(); ++c) {
                const QByteArray utf8 = cells[c][static_cast<size_t>(r)].toUtf8();
                writeText(firstRow + r, static_cast<int>(c), utf8.constData(), utf8.size(), bold);
            }
        worksheet_freeze_panes(m_sheet, static_cast<lxw_row_t>(firstRow + rowCount), 0);
    }

    void beginRecords(const RecordLayout &layout) override
    {
        m_reader = layout.reader;
        m_formatter = std::make_unique<CellFormatter>(layout.rules, layout.types);
        // The grid's column widths, and its date and time pictures for date-time cells.
        for (size_t k = 0; k < layout.shownFields.size() && k < layout.shownWidths.size(); ++k) {
            const auto col = static_cast<lxw_col_t>(layout.shownFields[k]);
            check(worksheet_set_column_pixels(m_sheet, col, col, static_cast<uint32_t>(layout.shownWidths[k]), nullptr));
        }
        const LocaleFormats &locale = LocaleFormats::instance();
        const auto format = [this](const QString &picture) {
            lxw_format *f = workbook_add_format(m_book);
            format_set_num_format(f, numberFormat(picture).c_str());
            return f;
        };
        m_dateFormat = format(locale.shortDateFormat());
        m_timeFormat = format(locale.timeFormat());
        m_dateTimeFormat = format(locale.shortDateFormat() + QLatin1Char(' ') + locale.timeFormat());
        m_types = layout.types;
        m_rules = layout.rules;
    }

    void record(int row, const CellValue *values) override
    {
        for (int i = 0; i < m_reader->count(); ++i) {
            if (values[i].kind == CellValue::Kind::DateTime && writeDateTime(row, i, values[i].integer))
                continue;
            const SheetCell c = m_formatter->cell(i, values[i], m_reader->field(i));
            switch (c.kind) {
            case SheetCell::Kind::Blank: break;
            case SheetCell::Kind::Integer: writeNumber(row, i, static_cast<double>(c.integer)); break;
            case SheetCell::Kind::Float: writeNumber(row, i, c.real); break;
            case SheetCell::Kind::Text: writeText(row, i, c.text, c.size); break;
            }
        }
    }

    SheetLosses losses() const override { return {m_cutTexts, 0}; }

    void summary(const SheetSummary &summary) override
    {
        writeXlsxSummary(m_book, summary);
    }

    void finish(const std::function<void()> &pace) override
    {
        // The library does not check the writes of the rows' scratch file: a full temporary
        // folder would give a workbook cut short.
        errno = 0;
        if (FILE *rows = m_sheet->optimize_tmpfile; rows && (std::fflush(rows) != 0 || std::ferror(rows)))
            throw SystemFailure(errno != 0 ? errno : EIO,
                                QStringLiteral("libxlsxwriter: writing the rows to %1: %2")
                                    .arg(QFile::decodeName(m_scratchDir), QString::fromLocal8Bit(std::strerror(errno))));

        // Packing takes long for a large sheet: it runs on a thread of its own while the
        // calling thread paces.
        lxw_workbook *book = m_book;
        m_book = nullptr;
        m_sheet = nullptr;
        std::exception_ptr failure;
        std::exception_ptr paceFailure;
        std::atomic<bool> done{false};
        std::thread packer([&] {
            errno = 0;
            if (const lxw_error error = workbook_close(book); error != LXW_NO_ERROR)
                failure = std::make_exception_ptr(libraryError(error, errno));
            done.store(true, std::memory_order_release);
        });
        while (!done.load(std::memory_order_acquire)) {
            if (!paceFailure) {
                try {
                    pace();
                } catch (...) {
                    paceFailure = std::current_exception();   // raised once the packer is done
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        packer.join();
        if (failure)
            std::rethrow_exception(failure);
        if (paceFailure)
            std::rethrow_exception(paceFailure);
    }

private:
    // The system's folder for temporary files; never elsewhere (Qt's temporary folder is empty,
    // meaning the working folder, when TMPDIR names a folder that does not exist).
    static QString scratchFolder()
    {
        const QString folder = QDir::tempPath();
        if (folder.isEmpty())
            throw std::runtime_error(QStringLiteral("临时文件夹不存在（TMPDIR=%1）")
                                         .arg(qEnvironmentVariable("TMPDIR"))
                                         .toStdString());
        return folder;
    }

    void writeText(int row, int col, const char *text, qsizetype size, lxw_format *format = nullptr)
    {
        if (size == 0)
            return;   // an empty text is no cell
        m_cutTexts += cellText(text, size, m_text);
        check(worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                     m_text.c_str(), format));
    }

    // A shown date, time or date-time field's value as the workbook's date-time number in the
    // grid's picture; false for what the workbook cannot hold (before 1900), written as text.
    bool writeDateTime(int row, int col, qint64 msecs)
    {
        const auto field = static_cast<size_t>(col);
        if (m_rules[field] != CellRule::Text)
            return false;
        double serial = kUnixEpochSerial + static_cast<double>(msecs) / kMsecsPerDay;
        if (serial < 61)   // 1900-03-01: earlier numbers the workbook reads differently
            return false;
        lxw_format *format = m_dateTimeFormat;
        switch (m_types[field]) {
        case ftDate: format = m_dateFormat; serial = std::floor(serial); break;
        case ftTime: format = m_timeFormat; serial -= std::floor(serial); break;
        default:
            if (msecs % static_cast<qint64>(kMsecsPerDay) == 0)
                format = m_dateFormat;   // the grid leaves the time out at exactly midnight
            break;
        }
        check(worksheet_write_number(m_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), serial,
                                     format));
        return true;
    }

    void writeNumber(int row, int col, double value)
    {
        if (!std::isfinite(value)) {
            const QByteArray text = QByteArray::number(value);
            writeText(row, col, text.constData(), text.size());
            return;
        }
        check(worksheet_write_number(m_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                                     nullptr));
    }

    static void check(lxw_error error)
    {
        if (error != LXW_NO_ERROR)
            throw libraryError(error, 0);
    }

    const QByteArray m_path;
    QByteArray m_scratchDir;
    int m_cutTexts = 0;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    const RecordReader *m_reader = nullptr;
    std::unique_ptr<CellFormatter> m_formatter;
    std::vector<CellRule> m_rules;
    std::vector<TFieldType> m_types;
    lxw_format *m_dateFormat = nullptr;
    lxw_format *m_timeFormat = nullptr;
    lxw_format *m_dateTimeFormat = nullptr;
    std::string m_text;
};

} // namespace

std::unique_ptr<SheetWriter> newXlsxWriter(SheetFile &file, const QString &sheetName)
{
    return std::make_unique<XlsxWriter>(file, sheetName);
}
