#pragma once

#include <QString>

// What a test that runs the tool against the test servers needs first: the servers' env file,
// a disposable credential store, both database passwords stored in it as an administrator
// would, and the tool's fixed paths on drive C: inside the test's own folders. False, with the
// reason, when any of it is missing.
bool prepareTestSession(QString *why);
