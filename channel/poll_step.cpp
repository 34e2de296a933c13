// One exchange of the poll thread: a Poll, the register's answer read in one short read (and the
// rest of a frame the read ended inside), and the reply or the notification it calls for.
#include "poll_step.h"

#include <algorithm>

#include "kkm_journal.h"
#include "kkm_trace.h"
#include "poll_frames.h"

namespace kkmpoll {
namespace {

// The receive test of CheckReceived, for the reasons the trace gives.
constexpr kkmtrace::FrameRules kTraceRules{kMaxReceivedLength, false, &PollFrameLength};

void Write(PollLine &line, int32_t portNumber, const Frame &frame, size_t length) {
    if (length > 0) line.Write(frame.data(), static_cast<uint32_t>(length));
    kkmtrace::Written(portNumber, frame.data(), length);
}

// The read ended inside a request that was still arriving (a device server or a relay may
// deliver it late, or in pieces): its rest is read for at most the time it takes on the line,
// so that a pass grows only while a request is arriving. Returns the bytes now in the buffer.
int32_t ReadRest(PollLine &line, Frame &request, int32_t got) {
    if (got <= 0 || !RequestBegun(request, static_cast<size_t>(got))) return got;
    const size_t rest = request[0] - static_cast<size_t>(got);  // the frame fits the buffer
    const int32_t more =
        line.Read(request.data() + got, static_cast<uint32_t>(rest), LineTimeMs(rest));
    return more > 0 ? got + std::min(more, static_cast<int32_t>(rest)) : got;
}

// A whole request with the beginning of another frame behind it (an answer that came after the
// read before it, and the answer to this Poll on its way): the bytes behind a request are
// dropped, and so is the rest of that frame, read into `rest` for at most its time on the line.
// Left on the line it would begin the next read, and every read after it while answers keep
// coming late. Returns the number of bytes read into `rest`.
size_t ReadRestBehind(PollLine &line, const Frame &request, int32_t got, Frame &rest) {
    const size_t length = request[0];
    if (got <= 0 || static_cast<size_t>(got) <= length || !CheckReceived(request)) return 0;
    const size_t behind = static_cast<size_t>(got) - length;  // at most the buffer less 8
    Frame next{};
    std::copy_n(request.begin() + static_cast<std::ptrdiff_t>(length), behind, next.begin());
    if (!RequestBegun(next, behind)) return 0;
    const size_t missing = next[0] - behind;  // the frame fits the buffer
    const int32_t more =
        line.Read(rest.data(), static_cast<uint32_t>(missing), LineTimeMs(missing));
    return more > 0 ? std::min(static_cast<size_t>(more), missing) : 0;
}

}  // namespace

StepEnd ServeChannel(PollLine &line, PollHost &host, PollBlocks &blocks, uint32_t machine,
                     int32_t portNumber, const char *journal) {
    Frame frame;
    Write(line, portNumber, frame, BuildPoll(frame, machine));
    line.Pause(kAfterWrite);

    Frame request;
    request.fill(0);
    std::fill(request.begin(), request.begin() + 6, 0xFF);  // silence leaves an impossible length
    line.Pause(kBeforeRead);
    int32_t got = line.Read(request.data(), static_cast<uint32_t>(request.size()), kReadTotalMs);
    got = ReadRest(line, request, got);
    Frame restBehind;
    const size_t restCount = ReadRestBehind(line, request, got, restBehind);
    line.Pause(kAfterRead);

    const bool accepted = CheckReceived(request);
    kkmtrace::Received(portNumber, request.data(), got, request.size(), accepted, kTraceRules);
    kkmtrace::Dropped(portNumber, restBehind.data(), restCount, kkmtrace::Reason::BehindFrame);
    if (!accepted) {
        line.Pause(kAfterFailedRead);
        return StepEnd::Next;
    }

    switch (request[1]) {
        case kGoodsQuery:
        case kNameQuery:
        case kBarcodeQuery: {
            PrepareLookup(request, blocks.item);
            int32_t result = 0;
            // An undeliverable lookup is an item the host does not know.
            const bool known = host.Notify(ChannelLookup, &blocks.item, &result) && result == 0;
            size_t length = 0;
            if (request[1] == kGoodsQuery) {
                length = BuildGoodsReply(frame, machine, blocks.item, known);
            } else if (request[1] == kNameQuery) {
                length = BuildNameReply(frame, machine, blocks.item, known);
            } else {
                length = BuildCodeReply(frame, machine, blocks.item, known);
            }
            Write(line, portNumber, frame, length);
            if (host.Abandoned()) return StepEnd::Stop;
            line.Pause(kAfterWrite);
            return StepEnd::Next;
        }
        case kItemReport:
        case kShortReport: {
            if (journal != nullptr && journal[0] != '\0' &&
                kkmjournal::Append(journal, JournalRecord(request)) !=
                    kkmjournal::AppendResult::Written) {
                line.Pause(kAfterFailedRead);
                return StepEnd::Next;
            }
            Write(line, portNumber, frame, BuildAck(frame, machine));
            line.Pause(kAfterWrite);
            const Report report = request[1] == kItemReport
                                      ? DecodeItemReport(request, blocks.item, blocks.section)
                                      : DecodeShortReport(request, blocks.shortBlock);
            if (report.code != 0) {
                int32_t ignored = 0;
                host.Notify(report.code, report.block, &ignored);
            }
            return host.Abandoned() ? StepEnd::Stop : StepEnd::Next;
        }
        default:
            // Acks, polls, replies: nothing is answered and the next channel follows at once.
            return StepEnd::Next;
    }
}

}  // namespace kkmpoll
