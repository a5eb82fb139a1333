// The .csv writer's texts: fields (the input cut at 0x1F) written as a header row, read back
// with an RFC 4180 reader, come back whole but for an apostrophe before a formula start at the
// front and behind a semicolon or tab, so that no field holds a formula start a reader
// splitting on those could see.
#include "export/SheetWriter.h"
#include "runtime/os/ReplaceFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool formulaStart(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// The fields of one record; false where the text is no single well-formed record ending in
// CR LF.
bool readRecord(const QByteArray &text, std::vector<QByteArray> &fields)
{
    qsizetype i = 0;
    for (;;) {
        QByteArray field;
        const bool quoted = i < text.size() && text[i] == '"';
        if (quoted) {
            for (++i;; ++i) {
                if (i >= text.size())
                    return false;
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"')
                        ++i;
                    else
                        break;
                }
                field += text[i];
            }
            ++i;
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n' && text[i] != '"')
                field += text[i++];
        }
        fields.push_back(field);
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        return i + 2 == text.size() && text[i] == '\r' && text[i + 1] == '\n';
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("round-trip.csv"));
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QStringList texts = input.split(QChar(0x1F));
    TTitleCell cells;
    for (const QString &t : texts)
        cells.push_back({t});
    {
        ReplaceFile target(file);
        if (!target.open())
            std::abort();
        SheetFile sheet(target);
        const std::unique_ptr<SheetWriter> writer = SheetWriter::create(ExportFormat::Csv, sheet);
        writer->header(cells, 1, 0);
        writer->finish([] {});
        if (!target.commit(false))
            std::abort();
    }
    QFile written(file);
    if (!written.open(QIODevice::ReadOnly))
        std::abort();
    QByteArray text = written.readAll();
    if (!text.startsWith("\xEF\xBB\xBF"))
        std::abort();
    text.remove(0, 3);

    std::vector<QByteArray> fields;
    if (!readRecord(text, fields) || fields.size() != static_cast<size_t>(texts.size()))
        std::abort();
    for (size_t i = 0; i < fields.size(); ++i) {
        const QByteArray expected = texts[static_cast<qsizetype>(i)].toUtf8();
        const QByteArray &field = fields[i];
        if (!field.isEmpty() && formulaStart(field[0]))
            std::abort();
        QByteArray marked = !expected.isEmpty() && formulaStart(expected[0]) ? "'" : "";
        for (qsizetype k = 0; k < expected.size(); ++k) {
            marked += expected[k];
            if ((expected[k] == ';' || expected[k] == '\t') && k + 1 < expected.size() && formulaStart(expected[k + 1]))
                marked += '\'';
        }
        if (field != marked)
            std::abort();
        for (qsizetype k = 0; k + 1 < field.size(); ++k)
            if ((field[k] == ';' || field[k] == '\t') && formulaStart(field[k + 1]))
                std::abort();
    }
    return 0;
}
