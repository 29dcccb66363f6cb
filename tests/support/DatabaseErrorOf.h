#pragma once

#include "core/Errors.h"

#include <QString>

// Runs the call and returns the text of the DatabaseError it throws; a null text when it
// throws none.
template <typename Call> QString databaseErrorOf(Call call)
{
    try {
        call();
    } catch (const DatabaseError &error) {
        return error.text();
    }
    return QString();
}
