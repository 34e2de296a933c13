// A second process for the file layer's tests, built for every system:
//   step_helper delete PATH N [STOP]  deletes the record at position N of the goods file at PATH;
//                                     with STOP it ends itself, at once and without any cleanup,
//                                     right before its STOP-th call that changes a file, as a
//                                     kill would end it there (the last place is right after the
//                                     delete's last call); without, it prints how many places
//                                     there were. Exits 0 when the delete was done.
//   step_helper replace PATH          replaces the goods file at PATH again and again with
//                                     CatalogueA and CatalogueB in turn, saying "replaced" after
//                                     each, until killed;
//   step_helper lock FOLDER           holds the folder's lock, prints "held", waits to be killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_samples.h"
#include "store/catalogue.h"

namespace {

long g_steps = 0;
long g_stopAt = 0;

void CountStep(const char *) {
    ++g_steps;
    // The store keeps nothing of a file in the process: ended here, the files stand as the
    // system has them, as after a kill.
    if (g_steps == g_stopAt) std::_Exit(9);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "delete" && (argc == 4 || argc == 5)) {
        g_stopAt = argc == 5 ? std::atol(argv[4]) : 0;
        SetFileStepHook(CountStep);
        const bool done = DeleteGoodsRecord(argv[2], static_cast<int32_t>(std::atoi(argv[3])));
        // One more place to end: right after the delete's last call.
        CountStep("end");
        std::printf("%ld\n", g_steps);
        return done ? 0 : 1;
    }
    if (what == "replace" && argc == 3) {
        const std::vector<GoodsRecord> a = cataloguetest::CatalogueA();
        const std::vector<GoodsRecord> b = cataloguetest::CatalogueB();
        for (bool first = true;; first = !first) {
            if (!ReplaceGoodsFile(argv[2], first ? a : b,
                                  {GenerationOrigin::Kind::Import, "helper"})) {
                std::fprintf(stderr, "replace failed\n");
                return 1;
            }
            std::printf("replaced\n");
            std::fflush(stdout);
        }
    }
    if (what == "lock" && argc == 3) {
        CatalogueLock lock;
        if (lock.Acquire(argv[2]) != CatalogueLock::Result::Held) {
            std::fprintf(stderr, "not held: %s\n", lock.Status().Text().c_str());
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::fprintf(stderr, "usage: step_helper delete PATH N [STOP] | replace PATH | lock FOLDER\n");
    return 2;
}
