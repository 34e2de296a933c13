#include "exchange/link_calls.h"

#include <kkmlink.h>
#include <kkmplatform.h>

namespace {

class TKkmLinkCalls final : public TLinkCalls {
  public:
    int16_t TestCom(int16_t port) override { return TESTCOM(port); }
    int16_t StartKvantor(int16_t port, KkmWindow window) override {
        return STARTKVANTOR(port, window);
    }
    int PortError() override { return kkm_com_driver_error(); }
    int16_t AddMachineNumber(uint32_t number) override { return ADDMACHINENUMBER(number); }
    void DeleteMachineNumber(uint32_t number) override { DELETEMACHINENUMBER(number); }
    void SendBaseMode() override { SENDBASEMODE(); }
    void ReceiveBaseMode() override { RECEIVEBASEMODE(); }
    int16_t SendBaseTo(int16_t slot) override { return SENDBASETO(slot); }
    int16_t ReceiveBaseFrom(int16_t slot) override { return RECEIVEBASEFROM(slot); }
    int16_t SendItemsTo(int16_t slot, const uint16_t *items, int16_t count) override {
        return SENDITEMSTO(slot, items, count);
    }
};

}  // namespace

// The caller owns the object and knows it only by its interface. It has no fields, so a second one
// would reach the same library functions.
std::unique_ptr<TLinkCalls> KkmLinkCalls() {
    return std::make_unique<TKkmLinkCalls>();
}
