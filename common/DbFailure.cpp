/*
 * Turns a caught exception into the operator's sentence and the raw text, preferring a database
 * error's own message().
 */
#include "common/DbFailure.h"

#include "connection/DbErrorText.h"
#include "runtime/data/DB.h"

DbFailure describeDbFailure(const std::exception &error)
{
    const auto *database = dynamic_cast<const EDatabaseError *>(&error);
    return {DbErrorText::statement(error), database ? database->message() : QString::fromUtf8(error.what())};
}
