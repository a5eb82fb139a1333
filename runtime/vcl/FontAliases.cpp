#include "runtime/vcl/FontAliases.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

namespace {

struct Alias
{
    const char16_t *family;
    // Preferred installed families, best first; the first installed one draws the text and
    // the others stand in for characters it lacks. Each list starts with a face that covers
    // Latin and Chinese alike: a line of mixed text in one face has one baseline, where a
    // Latin face with a CJK fallback moves the baseline of the cells that hold Chinese.
    QStringList candidates;
};

const QList<Alias> &aliases()
{
    static const QList<Alias> table = {
        {u"微软雅黑", {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                       QStringLiteral("Droid Sans Fallback"), QStringLiteral("DejaVu Sans")}},
        {u"Microsoft YaHei", {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                              QStringLiteral("Droid Sans Fallback"), QStringLiteral("DejaVu Sans")}},
        {u"宋体", {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Serif")}},
        {u"SimSun", {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                     QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Serif")}},
        {u"Tahoma", {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                     QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")}},
    };
    return table;
}

} // namespace

namespace SuiteFonts {

QStringList installAliases()
{
    const QStringList installed = QFontDatabase::families();
    QStringList unresolved;
    for (const Alias &alias : aliases()) {
        const QString family = QString::fromUtf16(alias.family);
        if (installed.contains(family, Qt::CaseInsensitive))
            continue;   // the real font is there
        QStringList present;
        for (const QString &candidate : alias.candidates)
            if (installed.contains(candidate, Qt::CaseInsensitive))
                present << candidate;
        if (present.isEmpty()) {
            unresolved << family;
            continue;
        }
        QFont::removeSubstitutions(family);
        QFont::insertSubstitutions(family, present);
    }
    return unresolved;
}

QString resolvedFamily(const QString &family)
{
    return QFontInfo(QFont(family)).family();
}

QFont formFont(std::initializer_list<QStringView> families)
{
    QStringList names;
    names.reserve(qsizetype(families.size()));
    for (const QStringView family : families)
        names << family.toString();   // always a heap copy, never the caller's static data
    return QFont(names);
}

} // namespace SuiteFonts
