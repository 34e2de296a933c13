/*
 * Turns one folder lock attempt into a three-way result.
 */
#include "store/folder_lock.h"

CatalogueLock::Result CatalogueLock::Acquire(const std::string &folder) {
    bool busy = false;
    status_ = lock_.Take(folder, &busy);
    if (status_.Ok()) return Result::Held;
    // status_ keeps the error in both cases.
    return busy ? Result::Busy : Result::Failed;
}
