#pragma once
// The suite speaks Simplified Chinese whatever the system's locale: Qt's own texts (standard
// buttons, the file dialog, the calendar) come from Qt's translations (qtbase_zh_CN, package
// qt6-translations-l10n), installed for the whole process, so for the modules too.

#include <QString>

// Sets the default locale to zh_CN and installs Qt's translation for it. False with the
// reason when the translation cannot be loaded (the texts stay in English then).
bool installSuiteLanguage(QString *error);
