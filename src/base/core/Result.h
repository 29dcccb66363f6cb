#pragma once

#include <QString>

#include <concepts>
#include <utility>
#include <variant>

// Why a step of the platform code failed: the system's reason, in words a box can show.
struct Failure
{
    QString reason;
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
    const QString &error() const requires std::same_as<E, Failure> { return failure().reason; }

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
    const QString &error() const requires std::same_as<E, Failure> { return m_failure.reason; }

private:
    E m_failure{};
    bool m_failed = false;
};
