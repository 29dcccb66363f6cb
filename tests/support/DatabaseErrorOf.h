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

// The same, and whether that error is of the kind Kind (LoginRefused, ConnectionLost).
template <typename Kind, typename Call> QString databaseErrorOf(Call call, bool *ofKind)
{
    *ofKind = false;
    try {
        call();
    } catch (const Kind &error) {
        *ofKind = true;
        return error.text();
    } catch (const DatabaseError &error) {
        return error.text();
    }
    return QString();
}
