// The thread count follows the processors the process may run on, not those of the machine:
// a small server's tool may be started narrowed to one or two.

#include "platform/Processors.h"

#include <QTest>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

class TestProcessors : public QObject
{
    Q_OBJECT

private slots:
    void atLeastOne() { QVERIFY(Processors::usable() >= 1); }

    // The mask of this thread narrowed to its first `count` processors, as `taskset` would.
    void followsTheAffinityMask_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one processor") << 1;
        QTest::newRow("two processors") << 2;
    }

    void followsTheAffinityMask()
    {
        QFETCH(int, count);
#ifdef Q_OS_LINUX
        cpu_set_t original;
        QCOMPARE(sched_getaffinity(0, sizeof original, &original), 0);
        if (CPU_COUNT(&original) <= count)
            QSKIP("this process may not run on more processors than that anyway");
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &original)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        const int usable = Processors::usable();
        QCOMPARE(sched_setaffinity(0, sizeof original, &original), 0);
        QCOMPARE(usable, count);
#else
        Q_UNUSED(count);
        QSKIP("narrowed here with the Linux calls");
#endif
    }
};

QTEST_GUILESS_MAIN(TestProcessors)
#include "tst_processors.moc"
