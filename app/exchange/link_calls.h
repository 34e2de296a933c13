// The calls the front end makes into the link library, behind a seam so that tests can stand in
// for the link and see exactly what the program asked of it.
#pragma once

#include <kkmplatform.h>

#include <cstdint>
#include <memory>

class TLinkCalls {
  public:
    virtual ~TLinkCalls() = default;

    virtual int16_t TestCom(int16_t port) = 0;
    virtual int16_t StartKvantor(int16_t port, KkmWindow window) = 0;
    // Why the last start or probe on this thread did not open its port (a KKM_COM_ value);
    // valid only until the next start or probe.
    virtual int PortError() = 0;
    virtual int16_t AddMachineNumber(uint32_t number) = 0;
    virtual void DeleteMachineNumber(uint32_t number) = 0;
    virtual void SendBaseMode() = 0;
    virtual void ReceiveBaseMode() = 0;
    // The transfers for the register in a given slot; a load of the items listed.
    virtual int16_t SendBaseTo(int16_t slot) = 0;
    virtual int16_t ReceiveBaseFrom(int16_t slot) = 0;
    virtual int16_t SendItemsTo(int16_t slot, const uint16_t *items, int16_t count) = 0;
    // The slot of the link's table that holds the factory number, -1 when none does.
    virtual int16_t SlotOf(uint32_t number) = 0;
};

// The exports of libkkmlink.so.
std::unique_ptr<TLinkCalls> KkmLinkCalls();
