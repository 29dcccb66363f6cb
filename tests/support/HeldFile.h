#pragma once

#include <QString>

// A file held open for reading, as IIS holds the files it serves: sharing reading and writing
// with others, and by default not its deletion, so that while it is held it can be neither
// renamed, replaced nor deleted. Windows only. Sharing binds every handle alike, whichever
// process holds it, so the test's own handle stands for the server's.
class HeldFile
{
public:
    enum class Sharing
    {
        ReadWrite,       // as IIS serves a file
        ReadWriteDelete, // as IIS's file cache, a virus scanner or a backup agent holds one
    };
    explicit HeldFile(const QString &path, Sharing sharing = Sharing::ReadWrite);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool isHeld() const { return m_handle != nullptr; }

private:
    void *m_handle = nullptr;
};
