// Fuzzes the telnet side of an rfc2217:// port with arbitrary bytes from the far end: what the
// receiver gives is bounded by what it is given, the same however the bytes are cut into reads,
// and data escaped on the way out comes back as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "telnet.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Fed {
    Bytes data, reply, refused;
    kkm::telnet::FeedEnd end = kkm::telnet::FeedEnd::Fed;
};

// Feeds the bytes in reads of `piece` bytes (the whole at once for 0), stopping where the
// receiver does.
Fed FeedInPieces(const uint8_t *bytes, size_t n, size_t piece) {
    kkm::telnet::Receiver receiver;
    Fed fed;
    const size_t step = piece == 0 ? (n == 0 ? 1 : n) : piece;
    for (size_t at = 0; at < n && fed.end == kkm::telnet::FeedEnd::Fed; at += step) {
        const size_t count = n - at < step ? n - at : step;
        fed.end = receiver.Feed(bytes + at, count, &fed.data, &fed.reply, &fed.refused);
    }
    return fed;
}

bool InTable(uint8_t code) {
    for (const kkm::telnet::Option &o : kkm::telnet::kOptions) {
        if (o.code == code) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Fed whole = FeedInPieces(data, size, 0);
    // Each byte gives at most one of data; each three of a negotiation at most three of answer.
    Require(whole.data.size() <= size);
    Require(whole.reply.size() <= size);
    Require(whole.reply.size() % 3 == 0);
    for (size_t i = 0; i < whole.reply.size(); i += 3) {
        Require(whole.reply[i] == kkm::telnet::kIac);
        Require(whole.reply[i + 1] >= kkm::telnet::kWill &&
                whole.reply[i + 1] <= kkm::telnet::kDont);
    }
    // Only the table's options are said to be refused (again only after they were agreed again).
    for (const uint8_t code : whole.refused) Require(InTable(code));
    // A subnegotiation is refused only when it has run past its limit.
    if (whole.end == kkm::telnet::FeedEnd::SubTooLong)
        Require(size > kkm::telnet::kMaxSubnegotiation);

    // The same for reads of 1, 2, 3, 7 and 64 bytes: a command may straddle them.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
        const Fed cut = FeedInPieces(data, size, piece);
        Require(cut.end == whole.end);
        Require(cut.data == whole.data);
        Require(cut.reply == whole.reply);
        Require(cut.refused == whole.refused);
    }

    // The input as data: escaped on the way out, it comes back byte for byte and asks nothing.
    Bytes escaped;
    kkm::telnet::Escape(data, size, &escaped);
    const Fed back = FeedInPieces(escaped.data(), escaped.size(), 0);
    Require(back.end == kkm::telnet::FeedEnd::Fed);
    Require(back.data == Bytes(data, data + size));
    Require(back.reply.empty() && back.refused.empty());
    return 0;
}
