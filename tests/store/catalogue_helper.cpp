// A second process for the catalogue tests, one that can be killed at any moment:
//   catalogue_helper replace PATH   replaces the goods file at PATH again and again, with two
//                                   catalogues in turn (CatalogueA and CatalogueB), until killed;
//   catalogue_helper lock FOLDER    holds the folder's lock, prints "held", and waits to be killed;
//   catalogue_helper delete PATH N  deletes the record at position N of the goods file at PATH
//                                   once; exits 0 when it did.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue_samples.h"
#include "store/catalogue.h"

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: catalogue_helper replace PATH | lock FOLDER | delete PATH N\n");
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "delete") == 0)
        return DeleteGoodsRecord(argv[2], static_cast<int32_t>(std::atoi(argv[3]))) ? 0 : 1;
    const std::string what = argv[1], where = argv[2];
    if (what == "replace") {
        const std::vector<GoodsRecord> a = cataloguetest::CatalogueA();
        const std::vector<GoodsRecord> b = cataloguetest::CatalogueB();
        for (bool first = true;; first = !first) {
            if (!ReplaceGoodsFile(where, first ? a : b,
                                  {GenerationOrigin::Kind::Import, "helper"})) {
                std::fprintf(stderr, "replace failed\n");
                return 1;
            }
        }
    }
    if (what == "lock") {
        CatalogueLock lock;
        if (lock.Acquire(where) != CatalogueLock::Result::Held) {
            std::fprintf(stderr, "not held\n");
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    return 2;
}
