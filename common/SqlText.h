#pragma once
// Text values in statements.

#include <QString>

// An SQL string literal: the text in single quotes, each single quote inside doubled.
QString sqlQuote(const QString &text);
