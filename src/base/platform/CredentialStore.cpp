#include "platform/CredentialStore.h"

std::optional<QString> CredentialStore::read(const QString &) const
{
    return std::nullopt;
}

bool CredentialStore::write(const QString &, const QString &)
{
    return false;
}
