#pragma once

#include <QString>

// What a test that runs the tool against the test servers needs first: the servers' env file,
// a disposable keyring, and both database passwords stored in it as an administrator would.
// False, with the reason, when any of it is missing.
bool prepareTestSession(QString *why);
