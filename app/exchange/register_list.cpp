#include "exchange/register_list.h"

#include <algorithm>

#include "exchange/kkm_dialog.h"

MachineNumber RegisterList::Number(int index) const {
    return InRange(index) ? numbers_[static_cast<size_t>(index)] : 0;
}

std::vector<MachineNumber> RegisterList::Numbers() const {
    std::vector<MachineNumber> numbers;
    for (MachineNumber n : numbers_) {
        if (n == 0) break;
        numbers.push_back(n);
    }
    return numbers;
}

std::vector<MachineNumber> RegisterList::Named() const {
    std::vector<MachineNumber> named;
    for (MachineNumber n : Numbers())
        if (std::find(named.begin(), named.end(), n) == named.end()) named.push_back(n);
    return named;
}

void RegisterList::Assign(const std::vector<MachineNumber> &numbers) {
    numbers_.fill(0);
    for (size_t i = 0; i < numbers.size() && i + 1 < numbers_.size() && numbers[i] != 0; ++i)
        numbers_[i] = numbers[i];
}

TKKMDialog *RegisterList::Window(int index) const {
    return InRange(index) ? windows_[static_cast<size_t>(index)] : nullptr;
}

void RegisterList::SetWindow(int index, TKKMDialog *window) {
    if (InRange(index)) windows_[static_cast<size_t>(index)] = window;
}

void RegisterList::CloseWindow(int index) {
    if (!InRange(index)) return;
    delete windows_[static_cast<size_t>(index)];
    windows_[static_cast<size_t>(index)] = nullptr;
}
