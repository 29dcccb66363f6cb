#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>
#include <variant>

// Why a step of the platform code failed. Either the system refused, and its words are kept
// beside its own code, as QSystemError keeps them, with the answers that callers tell apart as
// the kind; or the platform code found something in the way itself, which the kind alone says.
// ArchiveMessages words the kinds of the second sort.
struct Failure
{
    enum class Kind : quint8
    {
        // The system's answer: its words in `reason`, its number in `code`.
        Other,
        NotFound,     // there is nothing of that name
        InUse,        // another program has the file open in a way that keeps it from this
        SourceInUse,  // renaming: another program has the file that was to be renamed open so
        AccessDenied, // the account may not do this
        NoSpace,      // the volume, or the account's quota on it, is full
        NotSupported, // the system or the file system cannot do this

        // Found by the platform code; `reason` and `code` are empty unless said.
        NotAFolder,       // where a folder was to be opened
        ALink,            // a symbolic link or a junction, where a folder was to be opened
        AFolder,          // where a file was to be read
        NotAPlainFile,    // where a file was to be read
        EndsEarly,        // the file ends before the data asked for
        ReadOnly,         // a file to be replaced has the read-only attribute
        Immutable,        // a file to be replaced may not be changed at all (Linux's chattr +i)
        AppendOnly,       // a file to be replaced may only be added to (chattr +a)
        FolderImmutable,  // nothing in the folder of a file to be replaced may be changed
        FolderAppendOnly, // the folder of a file to be replaced may only be added to
        AccessNotKept,    // a new file cannot take over the owner and permissions of the one it
                          // replaces: the system's answer in `reason` and `code`
    };
    // What `code` counts in.
    enum class Scope : quint8
    {
        None,
        Errno,    // errno
        Win32,    // GetLastError()
        NtStatus, // an NTSTATUS of the native calls
    };

    Kind kind = Kind::Other;
    QString reason{}; // the system's words, without a closing full stop
    qint64 code = 0;
    Scope scope = Scope::None;
};

// What a step of the platform and archive code that can fail gives back: its value, or why
// it failed. The shape of std::expected<T, E>, which C++20 does not have. The platform's steps
// fail with a Failure; the archive's with what happened, which ArchiveMessages words.
template <typename T, typename E = Failure> class [[nodiscard]] Result
{
public:
    Result(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    Result(E failure) : m_outcome(std::in_place_index<1>, std::move(failure)) {}

    bool hasValue() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Only when hasValue().
    const T &value() const & { return std::get<0>(m_outcome); }
    T &&value() && { return std::get<0>(std::move(m_outcome)); }
    // Only when !hasValue().
    const E &failure() const { return std::get<1>(m_outcome); }

private:
    std::variant<T, E> m_outcome;
};

// A step that gives nothing back but can fail.
template <typename E> class [[nodiscard]] Result<void, E>
{
public:
    Result() = default;
    Result(E failure) : m_failure(std::move(failure)), m_failed(true) {}

    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }

    // Only when !hasValue().
    const E &failure() const { return m_failure; }

private:
    E m_failure{};
    bool m_failed = false;
};
