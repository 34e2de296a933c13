// What the end-to-end cases of two registers share: their numbers, the catalogue they are sent,
// where it lies and a wait that keeps the event loop running.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store_test_support.h"

namespace endtoend {

inline constexpr uint32_t kFirst = 1001;
inline constexpr uint32_t kSecond = 1002;

inline std::string Folder() {
    return GoodsFolder(GoodsFileName());
}

inline std::vector<GoodsRecord> Catalogue() {
    using storetest::Record;
    return {Record(0, "Ноль", 10, 1, true, 1, 1, "100"),
            Record(1, "Хлеб", 45, 30, true, 1, 2, "4600000000017"),
            Record(3, "Сахар", 95, 50000, false, 2, 3, "4600000000031"),
            Record(7, "Молоко", 70, 12, true, 1, 1, "4600000000079"),
            Record(500, "Чай", 120, 5, true, 3, 4, "4600000005000")};
}

// Runs the event loop until `done` holds or the time is up. QTest::qWaitFor sleeps between its
// rounds, which would hold up each frame of the fast send by as long.
inline bool WaitUntil(const std::function<bool()> &done, int timeoutMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs) loop.quit();
    });
    check.start(5);
    loop.exec();
    return done();
}

}  // namespace endtoend
