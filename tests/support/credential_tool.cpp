// The Windows Credential Manager as an administrator reaches it, for the tests (what secret-tool
// is to them on Linux). A secret is filed as `cmdkey /generic:KEY /user:AtualizadorLUMEDA /pass`
// files it: a generic credential named after the key, the secret in UTF-16LE.
//   credential_tool store KEY     the secret from standard input, in UTF-8
//   credential_tool lookup KEY    the secret on standard output, in UTF-8, read as Windows'
//                                 own tools read it: UTF-16LE
//   credential_tool clear KEY
// Exits with 1 when there is nothing to look up or clear, 2 on a wrong call, 3 on a failure.
#include <windows.h>

#include <wincred.h>

#include <string>

namespace {

std::wstring wide(const std::string &utf8)
{
    std::wstring text(utf8.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(),
                                    int(text.size())));
    return text;
}

std::string utf8(const std::wstring &text)
{
    std::string bytes(text.size() * 3, '\0');
    bytes.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(),
                                     int(bytes.size()), nullptr, nullptr));
    return bytes;
}

std::string standardInput()
{
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read)
        bytes.append(buffer, read);
    return bytes;
}

int store(const std::wstring &key)
{
    std::wstring secret = wide(standardInput());
    std::wstring user = L"AtualizadorLUMEDA";
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t *>(key.c_str());
    credential.UserName = user.data();
    credential.CredentialBlob = reinterpret_cast<BYTE *>(secret.data());
    credential.CredentialBlobSize = DWORD(secret.size() * sizeof(wchar_t));
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    return CredWriteW(&credential, 0) ? 0 : 3;
}

int lookup(const std::wstring &key)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(key.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return GetLastError() == ERROR_NOT_FOUND ? 1 : 3;
    const std::string secret =
        utf8(std::wstring(reinterpret_cast<const wchar_t *>(credential->CredentialBlob),
                          credential->CredentialBlobSize / sizeof(wchar_t)));
    CredFree(credential);
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), secret.data(), DWORD(secret.size()), &written,
                     nullptr)
               ? 0
               : 3;
}

int clear(const std::wstring &key)
{
    if (CredDeleteW(key.c_str(), CRED_TYPE_GENERIC, 0))
        return 0;
    return GetLastError() == ERROR_NOT_FOUND ? 1 : 3;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const std::string command = argv[1];
    const std::wstring key = wide(argv[2]);
    if (command == "store")
        return store(key);
    if (command == "lookup")
        return lookup(key);
    if (command == "clear")
        return clear(key);
    return 2;
}
