/*
 * Runs its three checks before the first write, so a password reaches the keyring only after the
 * env file was read and the keyring found private; the first failure ends it.
 */
#include "TestSession.h"

#include "TestDrive.h"
#include "TestKeyring.h"
#include "TestServers.h"

using namespace Qt::StringLiterals;

bool prepareTestSession(QString *why)
{
    if (!TestServers::available(why) || !TestKeyring::isPrivate(why) ||
        !TestDrive::fixedPathsArePrivate(why))
        return false;
    if (!TestKeyring::store(u"SenhaLocal"_s, TestServers::localPassword()) ||
        !TestKeyring::store(u"SenhaEstadual"_s, TestServers::estadualPassword())) {
        *why = u"the database passwords could not be stored in the test keyring"_s;
        return false;
    }
    return true;
}
