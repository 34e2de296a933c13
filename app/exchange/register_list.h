// The registers the operator named, by factory number in the order named, and the register
// window open for each entry. The exchange owns it; the numbers dialog fills it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class TKKMDialog;

using MachineNumber = uint32_t;

constexpr int MaxMachineNumbers = 100;

class RegisterList {
  public:
    // The number of an entry; 0 at and past the end of the list.
    MachineNumber Number(int index) const;
    // The entries up to the end of the list, as named (repeats and 0xFFFFFFFF included).
    std::vector<MachineNumber> Numbers() const;
    // Each number once, in the order of the list.
    std::vector<MachineNumber> Named() const;
    // Makes these numbers the list, up to its first 0 and MaxMachineNumbers - 1 of them (the
    // last entry stays 0, the end).
    void Assign(const std::vector<MachineNumber> &numbers);

    // The register window opened for an entry, or nullptr.
    TKKMDialog *Window(int index) const;
    void SetWindow(int index, TKKMDialog *window);
    // Closes an entry's window and forgets it.
    void CloseWindow(int index);

  private:
    static bool InRange(int index) { return index >= 0 && index < MaxMachineNumbers; }

    std::array<MachineNumber, MaxMachineNumbers> numbers_{};
    std::array<TKKMDialog *, MaxMachineNumbers> windows_{};
};
