#pragma once

// Whether the tests run as root, which locking a file against root itself or mounting a file
// system needs.
bool runningAsRoot();

// While it lives, the calling thread is held to files' permissions as any user is, root
// included: the capabilities that override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leave
// its effective set, access() included, and come back at the end. Threads it starts meanwhile
// inherit that. Linux only; elsewhere it is not valid.
class PermissionsEnforced
{
public:
    PermissionsEnforced();
    ~PermissionsEnforced();
    PermissionsEnforced(const PermissionsEnforced &) = delete;
    PermissionsEnforced &operator=(const PermissionsEnforced &) = delete;

    bool isValid() const { return m_valid; }

private:
    unsigned m_effective[2] = {0, 0}; // the effective set before, in the kernel's two words
    int m_securebits = 0;             // before
    bool m_valid = false;
};
