/*
 * Sets the process's default locale and Qt's translated texts to Simplified Chinese; the
 * application object must exist first, as it owns the translator.
 */
#include "host/HostLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installSuiteLanguage(QString *error)
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    // Stays in force even when the translation below cannot be loaded.
    QLocale::setDefault(chinese);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        delete translator;
        *error = QStringLiteral("no Qt translation qtbase_zh_CN in %1 (package qt6-translations-l10n):"
                                " Qt's own texts stay in English").arg(folder);
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
