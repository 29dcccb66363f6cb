#pragma once

// The Firebird client library, fbclient.dll on Windows, which the QIBASE driver loads.
namespace FirebirdClient {

// Called before the client is loaded. On Windows the client takes the folder it is loaded
// from, the operator's, for the root of a Firebird installation: it reads firebird.conf
// there, loads its plugins from the plugins folder there and writes firebird.log there (after
// a lost connection, for one), and so would a server's client copied over it. This names the
// executable itself as the root (the FIREBIRD variable of this process, which the client reads
// first): a file, under which the client finds nothing to read and nowhere to write.
// Elsewhere the client keeps its system's folders.
void setRootBeforeLoading();

} // namespace FirebirdClient
