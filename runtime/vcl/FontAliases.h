#pragma once
// Font families named by the suite's forms ("微软雅黑", "宋体", "Tahoma") mapped onto fonts
// installed here that cover Latin and Chinese in one face. Call once after the QApplication exists.

#include "runtime/strings/RuntimeExport.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>

namespace SuiteFonts {
// Registers the substitutions; returns the families that could not be mapped onto any
// installed font (empty when everything resolves).
SUITE_RUNTIME_EXPORT QStringList installAliases();
// The installed family a form font family resolves to.
SUITE_RUNTIME_EXPORT QString resolvedFamily(const QString &family);
// A font of the given families, best first, for a module's controls and painting. The names
// are copied onto the heap: Qt keeps every font's families in its process-wide font caches,
// which outlive a module library, so a family naming text in the library's read-only data
// (a QStringLiteral) would be read there after the library is unloaded.
SUITE_RUNTIME_EXPORT QFont formFont(std::initializer_list<QStringView> families);
}
