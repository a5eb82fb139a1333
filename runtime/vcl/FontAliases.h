#pragma once
// Font families named by the suite's forms ("微软雅黑", "宋体", "Tahoma") mapped onto fonts
// installed here that cover Latin and Chinese in one face. Call once after the QApplication exists.

#include "runtime/strings/RuntimeExport.h"

#include <QString>
#include <QStringList>

namespace SuiteFonts {
// Registers the substitutions; returns the families that could not be mapped onto any
// installed font (empty when everything resolves).
SUITE_RUNTIME_EXPORT QStringList installAliases();
// The installed family a form font family resolves to.
SUITE_RUNTIME_EXPORT QString resolvedFamily(const QString &family);
}
