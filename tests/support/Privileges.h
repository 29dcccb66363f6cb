#pragma once

// Whether the tests run as root, which locking a file against root itself or mounting a file
// system needs.
bool runningAsRoot();
