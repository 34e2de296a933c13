// Plain descriptor writes shared by the store's files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Writes n bytes at `at`, through short writes and interruptions; false, with errno set, when a
// write fails.
// *done (when given) receives how many bytes reached the file, all n or fewer.
bool WriteAllAt(int fd, off_t at, const uint8_t *bytes, size_t n, size_t *done = nullptr);

// Makes a rename in `folder` survive a crash; a folder that cannot be synced is no reason to
// call the rename undone.
void SyncFolder(const std::string &folder);
