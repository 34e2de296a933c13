#pragma once

#include <QFont>

// The fixed-pitch font of the goods list and both bars; every character, Cyrillic included, has
// the same advance, so the rows line up under the header.
QFont FixedSystemFont();
