#pragma once

#include <QString>

#include <utility>
#include <variant>

// Why a step failed, in words for the operator's box.
struct Failure
{
    QString reason;
};

// What a step of the platform and archive code that can fail gives back: its value, or the
// Failure. The shape of std::expected<T, Failure>, which C++20 does not have.
template <typename T> class [[nodiscard]] Result
{
public:
    Result(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_outcome(std::in_place_index<1>, std::move(failure)) {}

    bool hasValue() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Only when hasValue().
    const T &value() const & { return std::get<0>(m_outcome); }
    T &&value() && { return std::get<0>(std::move(m_outcome)); }
    // Only when !hasValue().
    const QString &error() const { return std::get<1>(m_outcome).reason; }

private:
    std::variant<T, Failure> m_outcome;
};

// A step that gives nothing back but can fail.
template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)), m_failed(true) {}

    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }

    // Only when !hasValue().
    const QString &error() const { return m_failure.reason; }

private:
    Failure m_failure;
    bool m_failed = false;
};
