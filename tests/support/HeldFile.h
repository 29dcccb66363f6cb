#pragma once

#include <QString>

// A file held open as IIS holds the files it serves: for reading, sharing reading and writing
// with others but not its deletion, so that while it is held it can be neither renamed,
// replaced nor deleted. Windows only. Sharing binds every handle alike, whichever process
// holds it, so the test's own handle stands for the server's.
class HeldFile
{
public:
    explicit HeldFile(const QString &path);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool isHeld() const { return m_handle != nullptr; }

private:
    void *m_handle = nullptr;
};
