#pragma once

#include "Application.h"

#include <QTest>

// Runs a test object inside the tool's own application object, so the tests see the standard
// error box and the font substitutes as the program does.
#define LUMEDA_GUI_TEST_MAIN(TestObject)                                                           \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        Application application(argv[0]);                                                          \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
